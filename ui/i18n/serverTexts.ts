import { translate } from './index';

/*
 * The server writes a few display texts in English into what it stores (version descriptions)
 * and answers (catalog groups, health details). They are fixed texts, so the workbench reads them
 * as codes and shows them in the language in use; anything else is shown as it came.
 */
const FIXED: ReadonlyMap<string, string> = new Map([
  ['Before execution', 'display.beforeExecution'],
  ['Tables', 'display.tables'],
  ['Partitions', 'display.partitions'],
  ['Local workspace directory', 'display.workspaceDirectory'],
  ['The workspace directory is missing', 'display.workspaceMissing'],
  ['拉取结果中', 'queryRun.fetching'],
]);
const BEFORE_RESTORING = /^Before restoring v(\d+)$/;
const SQLITE_SCHEMA = /^SQLite (\S+), schema (\d+)$/;
const DB_NOT_ANSWERING = /^The application database does not answer: (.*)$/s;

export function displayServerText(text: string): string {
  const key = FIXED.get(text);
  if (key) return translate(key);
  const restoring = BEFORE_RESTORING.exec(text);
  if (restoring) return translate('display.beforeRestoring', { version: restoring[1] });
  const sqlite = SQLITE_SCHEMA.exec(text);
  if (sqlite) return translate('display.sqliteSchema', { version: sqlite[1], schema: sqlite[2] });
  const db = DB_NOT_ANSWERING.exec(text);
  if (db) return translate('display.dbNotAnswering', { message: db[1] });
  return text;
}
