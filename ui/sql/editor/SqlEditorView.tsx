import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCatalogStore } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { addToast } from '../../workbench/state/toastStore';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { findSqlFile, saveFile, updateFileContent } from '../files/sqlFileStore';
import { formatSql } from './formatSql';
import { runSql } from './runSql';
import { SQLEditor } from './SQLEditor';
// Loading the execution store puts its lifecycle behind the editor's run commands.
import '../state/queryExecutionStore';
import type { CatalogTreeNode } from './completion';

function currentAppearance(): 'light' | 'dark' {
  return document.documentElement.getAttribute('data-appearance') === 'light' ? 'light' : 'dark';
}

function useAppearance(): 'light' | 'dark' {
  const [appearance, setAppearance] = useState(currentAppearance);
  useEffect(() => {
    const observer = new MutationObserver(() => setAppearance(currentAppearance()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-appearance'] });
    return () => observer.disconnect();
  }, []);
  return appearance;
}

/** The catalog of the current connection: its own tree when loaded, else the single-context tree. */
function useCatalogTree(): CatalogTreeNode | null {
  const connectionId = useConnectionStore((s) => s.currentContext?.connectionId);
  const perConnection = useCatalogStore((s) =>
    connectionId ? s.multiConnectionCatalogTrees.get(connectionId) : undefined,
  );
  const single = useCatalogStore((s) => s.catalogTree);
  return perConnection ?? single ?? null;
}

/** Formats the active file's whole text, with the toasts the workbench shows for it. */
export function formatFile(path: string, successText: string, failureText: string): void {
  const file = findSqlFile(path);
  if (!file) return;
  try {
    updateFileContent(path, formatSql(file.content));
    addToast(successText, 'success');
  } catch (error) {
    addToast(`${failureText}：${error instanceof Error ? error.message : String(error)}`, 'error');
  }
}

export function SqlEditorView({ tab }: TabViewProps) {
  const { t } = useTranslation('app');
  const path = tab.fileId;
  const content = useConnectionStore((s) => {
    const record = s.files.find((f) => f.id === path);
    return typeof record?.content === 'string' ? record.content : '';
  });
  const theme = useAppearance();
  const catalogTree = useCatalogTree();

  return (
    <SQLEditor
      value={content}
      theme={theme}
      catalogTree={catalogTree}
      onChange={(text) => updateFileContent(path, text)}
      onExecute={() => {
        const text = findSqlFile(path)?.content ?? '';
        void runSql(text, path, text);
      }}
      onExecuteSQL={(sql) => void runSql(sql, path, findSqlFile(path)?.content ?? '')}
      onSave={() => void saveFile(path)}
      onFormat={() => formatFile(path, t('sqlFormatted'), t('sqlFormatFailed'))}
    />
  );
}
