import { describe, expect, it } from 'vitest';
import { iconFor, oversized, renameSelection, validateEntryName, validateVolumeName } from './names';

describe('file browser names', () => {
  it.each([
    ['', 'nameEmpty'],
    ['   ', 'nameEmpty'],
    ['..', 'dotNames'],
    ['a/b', 'illegalChars'],
    ['a\u0000b', 'illegalChars'],
    ['x'.repeat(256), 'nameTooLong'],
    ['名'.repeat(255), null],
    [' report.csv ', null],
  ])('entry name %j → %s', (name, error) => expect(validateEntryName(name)).toBe(error));

  it('checks volume names and selects the stem on rename', () => {
    expect(validateVolumeName('9files')).toBe('volumeNameInvalid');
    expect(validateVolumeName('my_files')).toBeNull();
    expect(validateVolumeName('a'.repeat(65))).not.toBeNull();
    expect(renameSelection('report.final.csv')).toEqual([0, 12]);
    expect(renameSelection('.bashrc')).toEqual([0, 7]);
    expect(renameSelection('README')).toEqual([0, 6]);
  });

  it('lists dropped files over 100 MB and picks icons by type', () => {
    expect(
      oversized([
        { relativePath: 'a/big.bin', size: 150 * 1024 * 1024 },
        { relativePath: 'small', size: 10 },
      ]),
    ).toEqual(['a/big.bin']);
    expect(iconFor('directory', null)).toBe('folder');
    expect(iconFor('file', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet')).toBe(
      'sheet',
    );
    expect(iconFor('file', 'application/x-7z-compressed')).toBe('archive');
    expect(iconFor('file', 'application/json')).toBe('code');
    expect(iconFor('file', 'text/plain')).toBe('text');
    expect(iconFor('file', undefined)).toBe('file');
  });
});
