import { format } from 'sql-formatter';

/** The whole-file formatting of the editor; throws the formatter's own error on text it cannot parse. */
export function formatSql(text: string): string {
  return format(text, {
    language: 'sql',
    tabWidth: 2,
    useTabs: false,
    keywordCase: 'upper',
    linesBetweenQueries: 2,
  });
}
