export type SqlType = 'DESC' | 'DQL' | 'DML' | 'DDL' | 'DCL' | 'UNKNOWN';

const KINDS: ReadonlyArray<[SqlType, readonly string[]]> = [
  ['DESC', ['DESC', 'DESCRIBE']],
  ['DQL', ['SELECT', 'WITH', 'SHOW', 'EXPLAIN', 'MSCK']],
  ['DML', ['INSERT', 'UPDATE', 'DELETE', 'MERGE']],
  ['DDL', ['CREATE', 'ALTER', 'DROP', 'TRUNCATE', 'RENAME']],
  ['DCL', ['GRANT', 'REVOKE']],
];

/** The kind of a statement by its first word, after comments and leading flag statements. */
export function classifySqlType(sql: string): SqlType {
  const text = sql
    .toUpperCase()
    .replace(/--[^\n]*/g, '')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/^(\s*SET\s+VEXA\.[^;]*;?)+/, '')
    .trim();
  const first = /^(\S+)\s/.exec(text)?.[1];
  if (!first) return 'UNKNOWN';
  for (const [kind, words] of KINDS) if (words.includes(first)) return kind;
  return 'UNKNOWN';
}
