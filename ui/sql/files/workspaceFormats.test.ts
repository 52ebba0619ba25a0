import { describe, expect, it } from 'vitest';
import { formatFileSize, fullPath, jsonLines, parseCsv } from './workspaceFormats';
import { isReadOnlyWorkspacePath } from './workspaceStore';

describe('file information texts', () => {
  it.each([
    [undefined, '-'],
    [Number.NaN, '-'],
    [0, '0 B'],
    [512, '512.00 B'],
    [1536, '1.50 KB'],
    [5 * 1024 * 1024, '5.00 MB'],
    [3.25 * 1024 ** 3, '3.25 GB'],
    [2048 * 1024 ** 3, '2048.00 GB'],
  ])('size %s reads %s', (size, text) => {
    expect(formatFileSize(size)).toBe(text);
  });

  it.each([
    ['/data/sql', 'a/b.sql', '/data/sql/a/b.sql'],
    ['/data/sql/', 'b.sql', '/data/sql/b.sql'],
    ['/data/sql//', '', '/data/sql'],
    ['/ws', '/notes.md', '/ws/notes.md'],
  ])('root %s with %s is %s', (root, relative, full) => {
    expect(fullPath(root, relative)).toBe(full);
  });
});

describe('workspace CSV', () => {
  it.each([
    [
      'header and rows, blank lines dropped',
      'a,b\n1,2\n\n3,4\n',
      ['a', 'b'],
      [
        ['1', '2'],
        ['3', '4'],
      ],
    ],
    ['CRLF line ends', 'a,b\r\n1,2\r\n', ['a', 'b'], [['1', '2']]],
    ['commas inside quotes', 'name,city\n"Doe, J",Oslo', ['name', 'city'], [['Doe, J', 'Oslo']]],
    ['doubled quotes are one quote', 'q\n"say ""hi"""', ['q'], [['say "hi"']]],
    ['fields are trimmed', ' a , b \n 1 ,2', ['a', 'b'], [['1', '2']]],
    ['short rows keep their cells', 'a,b,c\n1', ['a', 'b', 'c'], [['1']]],
  ])('%s', (_, text, header, rows) => {
    expect(parseCsv(text)).toEqual({ header, rows });
  });

  it('has no table for a file without lines', () => {
    expect(parseCsv('\n  \n')).toBeNull();
  });

  it('reports an unterminated quote with its line', () => {
    expect(() => parseCsv('a\n"open')).toThrow(/line 2/);
  });
});

describe('workspace JSON', () => {
  it('pretty-prints with two spaces and colours every token', () => {
    const text = '{"name":"x \\"y\\"","n":-1.5e3,"ok":true,"none":null,"list":[1,"two"]}';
    const lines = jsonLines(text);
    // Every character of the pretty text belongs to a token.
    expect(lines.map((l) => l.map((t) => t.text).join('')).join('\n')).toBe(
      JSON.stringify(JSON.parse(text), null, 2),
    );
    const kinds = (line: number) => lines[line]!.filter((t) => t.kind !== 'space').map((t) => t.kind);
    expect(kinds(1)).toEqual(['key', 'punctuation', 'string', 'punctuation']);
    expect(kinds(2)).toEqual(['key', 'punctuation', 'number', 'punctuation']);
    expect(kinds(3)).toEqual(['key', 'punctuation', 'boolean', 'punctuation']);
    expect(kinds(4)).toEqual(['key', 'punctuation', 'null', 'punctuation']);
    expect(kinds(7)).toEqual(['string']);
  });

  it('refuses text that is not JSON', () => {
    expect(() => jsonLines('{"a":')).toThrow();
  });
});

describe('read-only workspace paths', () => {
  it.each([
    ['knowledge/metadata/tables.md', true],
    ['Knowledge/Metadata/x.md', true],
    ['/knowledge/semantic/runtime/a.json', true],
    ['\\knowledge\\semantic\\suggestions\\s.json', true],
    ['knowledge/semantic/packages/p.json', false],
    ['notes/knowledge/metadata/x.md', false],
    ['knowledge/metadata', false],
  ])('%s → %s', (path, readOnly) => {
    expect(isReadOnlyWorkspacePath(path)).toBe(readOnly);
  });
});
