import { describe, expect, it } from 'vitest';
import {
  buildBlobTableDdl,
  checkableName,
  classifyColumns,
  DEFAULT_BLOB_FIELDS,
  existenceContradicts,
  fileTypeOf,
  formatBlobSize,
  logLineKind,
  readAllEntries,
  tableFieldState,
  toggleBlobField,
  togglePrimaryKey,
} from './importRules';
import { fileNameFromDisposition } from '../api/importApi';

describe('import rules', () => {
  it('types files by their lower-cased suffix', () => {
    expect(fileTypeOf('A.CSV')).toBe('csv');
    expect(fileTypeOf('b.xls')).toBe('excel');
    expect(fileTypeOf('c.xlsx')).toBe('excel');
    expect(fileTypeOf('d.parquet')).toBe('parquet');
    expect(() => fileTypeOf('e.txt')).toThrow('Unsupported file format');
  });

  it.each([
    ['orders', true],
    ['  orders  ', true],
    ['_t1', true],
    ['1st', false],
    ['a'.repeat(128), true],
    ['a'.repeat(129), false],
    ['a;b', false],
    ['', false],
  ])('checks %j: %s', (name, checkable) => {
    expect(checkableName(name)).toBe(checkable);
  });

  it('derives the name field state and whether the submit is blocked', () => {
    expect(tableFieldState('new_table', null, false)).toBe('pending');
    expect(tableFieldState('new_table', false, true)).toBe('pending');
    expect(tableFieldState('new_table', false, false)).toBe('valid');
    expect(tableFieldState('new_table', true, false)).toBe('invalid');
    expect(tableFieldState('existing_table', true, false)).toBe('valid');
    expect(tableFieldState('existing_table', false, false)).toBe('invalid');
    expect(existenceContradicts('existing_table', false)).toBe(true);
    expect(existenceContradicts('new_table', false)).toBe(false);
    expect(existenceContradicts('new_table', null)).toBe(false);
  });

  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1073741824 * 3.256, '3.26 GB'],
  ])('formats %d bytes as %s', (bytes, text) => {
    expect(formatBlobSize(bytes)).toBe(text);
  });

  it('writes the blob table DDL with its key', () => {
    const keyed = togglePrimaryKey(DEFAULT_BLOB_FIELDS, true);
    expect(buildBlobTableDdl('media', keyed)).toBe(
      'CREATE TABLE media (\n' +
        "  file_name STRING NOT NULL COMMENT '原始文件名',\n" +
        "  mime_type STRING COMMENT 'MIME 类型',\n" +
        "  file_size BIGINT COMMENT '文件大小(字节)',\n" +
        "  content BLOB COMMENT '文件内容',\n" +
        '  PRIMARY KEY (file_name)\n' +
        ')\n' +
        "tblproperties('transactional'='true', 'table.format.version'='2');",
    );
    // Turning the file-name row off takes it out of the key, and the key line goes with it.
    const off = toggleBlobField(keyed, 'enableFileName', false);
    expect(off.primaryKeyFields).toEqual([]);
    expect(buildBlobTableDdl('media', off)).not.toContain('PRIMARY KEY');
    expect(buildBlobTableDdl('media', off)).not.toContain('file_name');
  });

  it('classifies columns for the mapping, partition columns left out', () => {
    const classes = classifyColumns([
      { name: 'c', type: 'binary' },
      { name: 'p', type: 'BLOB', isPartition: true },
      { name: 'n', type: 'CHAR(10)' },
      { name: 's', type: 'INT' },
      { name: 'd', type: 'DOUBLE' },
    ]);
    expect(classes.content.map((c) => c.name)).toEqual(['c']);
    expect(classes.text.map((c) => c.name)).toEqual(['n']);
    expect(classes.size.map((c) => c.name)).toEqual(['s']);
  });

  it.each([
    ['[t] ERROR Row 3 failed', 'error'],
    ['warn: then fail', 'error'],
    ['a WARNING', 'warn'],
    ['Import completed: 2 rows', 'success'],
    ['reading', 'plain'],
  ])('colours %j as %s', (line, kind) => {
    expect(logLineKind(line)).toBe(kind);
  });

  it('reads every entry of a folder, over as many batches as the browser hands out', async () => {
    const names = Array.from({ length: 250 }, (_, i) => ({ name: `f${i}` }) as FileSystemEntry);
    let offset = 0;
    const reader = {
      readEntries: (ok: (e: FileSystemEntry[]) => void) => {
        const batch = names.slice(offset, offset + 100);
        offset += batch.length;
        ok(batch);
      },
    };
    expect((await readAllEntries(reader)).length).toBe(250);
  });

  it('takes the download name from Content-Disposition', () => {
    expect(fileNameFromDisposition(`attachment; filename="a.csv"; filename*=UTF-8''%E5%AE%A2.xlsx`)).toBe(
      '客.xlsx',
    );
    expect(fileNameFromDisposition('attachment; filename="plain.csv"')).toBe('plain.csv');
    expect(fileNameFromDisposition(null)).toBeNull();
  });
});
