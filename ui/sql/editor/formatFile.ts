import { translate } from '../../i18n';
import { addToast } from '../../workbench/state/toastStore';
import { findSqlFile, updateFileContent } from '../files/sqlFileStore';
import { formatSql } from './formatSql';

/** Formats a file's whole text; a text the formatter cannot read stays as it is. */
export function formatFile(path: string): void {
  const file = findSqlFile(path);
  if (!file) return;
  try {
    updateFileContent(path, formatSql(file.content));
    addToast(translate('app.sqlFormatted'), 'success');
  } catch (error) {
    addToast(
      `${translate('app.sqlFormatFailed')}：${error instanceof Error ? error.message : String(error)}`,
      'error',
    );
  }
}
