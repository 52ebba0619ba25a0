import { describe, expect, it } from 'vitest';
import { blobChip, nextSort, pageCount, pageRows, sortRows, tableColumns, tableRows } from './resultTable';

describe('assistant result table', () => {
  const rows = [{ v: 'b' }, { v: null }, { v: 'a' }, { v: '' }, { v: 'c' }];

  it.each([
    [false, ['a', 'b', 'c', null, '']],
    [true, [null, '', 'c', 'b', 'a']],
  ])(
    'sorts as text with empty values last ascending, first descending (descending=%s)',
    (descending, want) => {
      expect(sortRows(rows, { column: 'v', descending }, 'en').map((r) => r.v)).toEqual(want);
    },
  );

  it('reverses on a second click of the same header and starts ascending on another', () => {
    const first = nextSort(null, 'a');
    expect(first).toEqual({ column: 'a', descending: false });
    expect(nextSort(first, 'a')).toEqual({ column: 'a', descending: true });
    expect(nextSort({ column: 'a', descending: true }, 'b')).toEqual({ column: 'b', descending: false });
  });

  it('pages by 20', () => {
    const many = Array.from({ length: 45 }, (_, i) => i);
    expect(pageCount(45)).toBe(3);
    expect(pageCount(0)).toBe(1);
    expect(pageRows(many, 3)).toEqual([40, 41, 42, 43, 44]);
  });

  it('reads bare column names and array rows', () => {
    const columns = tableColumns(['a', { name: 'b', type: 'BIGINT' }, { nope: 1 }]);
    expect(columns).toEqual([
      { name: 'a', type: 'STRING' },
      { name: 'b', type: 'BIGINT' },
    ]);
    expect(tableRows([[1, 2], { a: 3 }], columns)).toEqual([{ a: 1, b: 2 }, { a: 3 }]);
  });

  it.each([
    ['0123456789abcdef', {}, 'BLOB<0123...cdef>', undefined],
    ['short', {}, 'BLOB<short>', undefined],
    ['0123456789abcdef', { file_name: 'cat.PNG' }, 'cat.PNG', 'image/png'],
    [
      '0123456789abcdef',
      { filename: 'x.bin', content_type: 'application/x-thing' },
      'x.bin',
      'application/x-thing',
    ],
  ])('shows a BLOB reference %s as a chip', (ref, row, label, mime) => {
    const chip = blobChip(ref, row);
    expect(chip?.label).toBe(label);
    expect(chip?.mimeType).toBe(mime);
  });
});
