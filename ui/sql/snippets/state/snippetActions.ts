import i18n from 'i18next';
import { copyText } from '../../../views/common/actions';
import { addToast } from '../../../workbench/state/toastStore';
import { useTabStore } from '../../../workbench/state/tabStore';
import { openFile } from '../../files/sqlFileStore';
import { getSnippetDetail } from '../api/snippetApi';

const t = (key: string, options?: Record<string, unknown>) => i18n.t(`snippets:${key}`, options);

export function openSnippetDetail(id: string, name: string): void {
  useTabStore.getState().openSnippetDetailTab(id, name);
}

export async function copySnippetSql(id: string, name: string): Promise<void> {
  try {
    const detail = await getSnippetDetail(id);
    if (!detail || !(await copyText(detail.sqlText))) throw new Error('copy');
    addToast(t('copiedName', { name }), 'success');
  } catch {
    addToast(t('copyFailed'), 'error');
  }
}

export function lastPart(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] || path;
}

/** Opens the snippet's source file; one that was deleted since it was indexed says so. */
export async function openSnippetSource(filePath: string): Promise<void> {
  try {
    await openFile({ path: filePath, name: lastPart(filePath), content: '' });
    // A file whose text could not be read opens nothing.
    if (useTabStore.getState().tabs.some((tab) => tab.fileId === filePath)) return;
  } catch (error) {
    console.warn('Opening the snippet source failed:', error);
  }
  addToast(t('sourceMissing', { path: filePath }), 'error');
}

/** At most three table names, each cut to 20 characters, and how many more there are. */
export function shownTables(tables: readonly string[]): { names: string[]; more: number } {
  return {
    names: tables.slice(0, 3).map((n) => (n.length > 20 ? `${n.slice(0, 20)}…` : n)),
    more: Math.max(0, tables.length - 3),
  };
}
