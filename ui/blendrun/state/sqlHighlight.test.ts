import { describe, expect, it } from 'vitest';
import { tokenizeSql } from './sqlHighlight';

const kinds = (sql: string) =>
  tokenizeSql(sql)
    .filter((t) => t.text.trim() !== '')
    .map((t) => [t.kind, t.text.trim()]);

describe('tokenizeSql', () => {
  it.each([
    [
      '-- Step 1: 计算\nSELECT 1',
      [
        ['comment', '-- Step 1: 计算'],
        ['keyword', 'SELECT'],
        ['number', '1'],
      ],
    ],
    [
      "'it''s' NULL",
      [
        ['string', "'it''s'"],
        ['null', 'NULL'],
      ],
    ],
    [
      'image_process_udf(`content`, \'{"a":1}\')',
      [
        ['function', 'image_process_udf'],
        ['operator', '('],
        ['identifier', '`content`'],
        ['operator', ','],
        ['string', '\'{"a":1}\''],
        ['operator', ')'],
      ],
    ],
    [
      'my_udf (x)',
      [
        ['function', 'my_udf'],
        ['operator', '('],
        ['plain', 'x'],
        ['operator', ')'],
      ],
    ],
    [
      'INSERT OVERWRITE TABLE t',
      [
        ['keyword', 'INSERT'],
        ['keyword', 'OVERWRITE'],
        ['keyword', 'TABLE'],
        ['plain', 't'],
      ],
    ],
    [
      'ADD COLUMNS (`c` BINARY)',
      [
        ['keyword', 'ADD'],
        ['keyword', 'COLUMNS'],
        ['operator', '('],
        ['identifier', '`c`'],
        ['keyword', 'BINARY'],
        ['operator', ')'],
      ],
    ],
    [
      '3.5e2 <> .5',
      [
        ['number', '3.5e2'],
        ['operator', '<'],
        ['operator', '>'],
        ['number', '.5'],
      ],
    ],
  ])('%s', (sql, expected) => {
    expect(kinds(sql)).toEqual(expected);
  });

  it('gives the text back unchanged, also for an unterminated quote', () => {
    for (const sql of ["SELECT 'open", '-- only a comment', 'a--b\nc', "x = 'a\\'b' -- c"])
      expect(
        tokenizeSql(sql)
          .map((t) => t.text)
          .join(''),
      ).toBe(sql);
  });
});
