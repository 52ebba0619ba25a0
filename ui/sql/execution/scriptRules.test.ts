import { describe, expect, it } from 'vitest';
import { classifySqlType, type SqlType } from './classifySqlType';
import { fetchProgressPercent, type FetchStatusRecord } from './fetchProgress';
import { isSetFlagStatement, splitScript } from './splitScript';

describe('splitScript', () => {
  const cases: Array<[string, string, string[]]> = [
    ['one statement without a semicolon', 'SELECT 1', ['SELECT 1;']],
    ['two statements', 'SELECT 1; SELECT 2;', ['SELECT 1;', 'SELECT 2;']],
    ['blank pieces are dropped', ' ;; SELECT 1 ;\n ; ', ['SELECT 1;']],
    ['line comment removed with its line break', 'SELECT 1 -- a; b\n, 2', ['SELECT 1 , 2;']],
    ['line comment without a line break ends the scan', 'SELECT 1; -- trailing; x', ['SELECT 1;']],
    ['block comment removed', 'SELECT /* ; */ 1', ['SELECT  1;']],
    ['unterminated block comment ends the scan', 'SELECT 1; SELECT /* open ; 2', ['SELECT 1;', 'SELECT;']],
    ['semicolon in single quotes does not split', "SELECT 'a;b'", ["SELECT 'a;b';"]],
    [
      'escaped quote inside a string',
      "SELECT 'it''s; fine'; SELECT 2",
      ["SELECT 'it''s; fine';", 'SELECT 2;'],
    ],
    ['semicolon in double quotes splits', 'SELECT "a;b"', ['SELECT "a;', 'b";']],
    ['comment markers inside a string are text', "SELECT '--x', '/*y*/'", ["SELECT '--x', '/*y*/';"]],
    [
      'SET flags merge into the next statement',
      'SET vexa.sql.allow.fullscan=true; SELECT * FROM t;',
      ['SET vexa.sql.allow.fullscan=true;\nSELECT * FROM t;'],
    ],
    [
      'several flags merge, case-insensitively',
      'set VEXA.a=1;\nSET vexa.b=2;\nSELECT 1;\nSELECT 2',
      ['set VEXA.a=1;\nSET vexa.b=2;\nSELECT 1;', 'SELECT 2;'],
    ],
    ['a trailing SET stays on its own', 'SELECT 1; SET vexa.x=1;', ['SELECT 1;', 'SET vexa.x=1;']],
    ['other SET statements are not flags', 'SET odps.x=1; SELECT 1', ['SET odps.x=1;', 'SELECT 1;']],
    ['only comments', '-- nothing\n/* here */', []],
  ];
  it.each(cases)('%s', (_what, script, expected) => {
    expect(splitScript(script)).toEqual(expected);
  });

  it('recognises flag statements', () => {
    expect(isSetFlagStatement('  SET   vexa.a=1;')).toBe(true);
    expect(isSetFlagStatement('SETvexa.a=1')).toBe(false);
    expect(isSetFlagStatement('SELECT 1')).toBe(false);
  });
});

describe('classifySqlType', () => {
  const cases: Array<[string, SqlType]> = [
    ['DESC t;', 'DESC'],
    ['describe t', 'DESC'],
    ['select 1', 'DQL'],
    ['WITH a AS (SELECT 1) SELECT * FROM a', 'DQL'],
    ['SHOW TABLES', 'DQL'],
    ['EXPLAIN SELECT 1', 'DQL'],
    ['MSCK REPAIR TABLE t', 'DQL'],
    ['INSERT INTO t VALUES (1)', 'DML'],
    ['update t set a = 1', 'DML'],
    ['DELETE FROM t', 'DML'],
    ['MERGE INTO t USING s ON 1', 'DML'],
    ['CREATE TABLE t (a BIGINT)', 'DDL'],
    ['ALTER TABLE t ADD COLUMNS (b STRING)', 'DDL'],
    ['DROP TABLE t', 'DDL'],
    ['TRUNCATE TABLE t', 'DDL'],
    ['RENAME TABLE a TO b', 'DDL'],
    ['GRANT SELECT ON t TO u', 'DCL'],
    ['REVOKE SELECT ON t FROM u', 'DCL'],
    ['-- comment\n/* block */ SELECT 1', 'DQL'],
    ['SET vexa.a=1;\nSET vexa.b=2;\nINSERT INTO t VALUES (1)', 'DML'],
    ['SELECT', 'UNKNOWN'],
    ['VACUUM', 'UNKNOWN'],
    ['', 'UNKNOWN'],
  ];
  it.each(cases)('%s → %s', (sql, expected) => {
    expect(classifySqlType(sql)).toBe(expected);
  });
});

describe('fetchProgressPercent', () => {
  const record = (boundaryPercent: number, rowsRead: number, rowsTotal: number): FetchStatusRecord => ({
    message: 'm',
    boundaryPercent,
    rowsRead,
    rowsTotal,
  });
  const cases: Array<[string, FetchStatusRecord, number]> = [
    ['unknown total, 50,000 rows read', record(60, 50000, 0), 84],
    ['unknown total, nothing read', record(60, 0, 0), 60],
    ['unknown total, very many rows saturate at 98', record(60, 10_000_000, 0), 98],
    ['known total, half read', record(60, 500, 1000), 79],
    ['known total, all read', record(60, 1000, 1000), 98],
    ['more read than announced is capped', record(60, 3000, 1000), 98],
    ['boundary of 0', record(0, 1, 4), 24],
  ];
  it.each(cases)('%s', (_what, input, expected) => {
    expect(fetchProgressPercent(input)).toBe(expected);
  });
});
