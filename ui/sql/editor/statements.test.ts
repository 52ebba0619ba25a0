import { describe, expect, it } from 'vitest';
import { isSetFlagStatement, splitEditorStatements, statementAtLine } from './statements';

describe('splitEditorStatements', () => {
  it.each([
    ['one statement', 'SELECT 1;', [['SELECT 1;', 1, 1]]],
    [
      'comments and blanks before a statement are skipped',
      '-- hi\n\nSELECT\n  1;\n',
      [['SELECT\n  1;', 3, 4]],
    ],
    [
      'two statements',
      'SELECT 1;\nSELECT 2;',
      [
        ['SELECT 1;', 1, 1],
        ['SELECT 2;', 2, 2],
      ],
    ],
    [
      'an unterminated rest ends at the last line',
      'SELECT 1;\nSELECT 2\nFROM t\n',
      [
        ['SELECT 1;', 1, 1],
        ['SELECT 2\nFROM t\n', 2, 4],
      ],
    ],
    [
      'leading SET flags merge into the next statement',
      'SET vexa.sql.allow.fullscan=true;\nSET vexa.stage.reducer.num=10;\nSELECT 1;',
      [['SET vexa.sql.allow.fullscan=true;\nSET vexa.stage.reducer.num=10;\nSELECT 1;', 1, 3]],
    ],
    [
      'a SET at the end stands alone',
      'SELECT 1;\nset VEXA.sql.timezone=UTC;',
      [
        ['SELECT 1;', 1, 1],
        ['set VEXA.sql.timezone=UTC;', 2, 2],
      ],
    ],
    [
      'a plain SET is not a flag',
      'SET x=1;\nSELECT 1;',
      [
        ['SET x=1;', 1, 1],
        ['SELECT 1;', 2, 2],
      ],
    ],
    ['empty text', '\n\n', []],
  ])('%s', (_name, text, expected) => {
    expect(splitEditorStatements(text).map((s) => [s.sql, s.startLine, s.endLine])).toEqual(expected);
  });

  it('finds the statement of any line inside it', () => {
    const statements = splitEditorStatements(
      'SET vexa.sql.allow.fullscan=true;\n\nSELECT\n  1;\n\nSELECT 2;',
    );
    expect(statementAtLine(statements, 2)?.startLine).toBe(1);
    expect(statementAtLine(statements, 4)?.sql).toContain('SELECT\n  1;');
    expect(statementAtLine(statements, 5)).toBeUndefined();
    expect(statementAtLine(statements, 6)?.sql).toBe('SELECT 2;');
  });

  it.each([
    ['SET vexa.a=1', true],
    ['  set\tVEXA.b=2;', true],
    ['SET odps.x=1', false],
    ['SELECT 1', false],
  ])('isSetFlagStatement(%j) = %s', (sql, expected) => {
    expect(isSetFlagStatement(sql)).toBe(expected);
  });
});
