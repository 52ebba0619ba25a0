import { useEffect, useState } from 'react';
import { useCatalogStore } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { findSqlFile, saveFile, updateFileContent } from '../files/sqlFileStore';
import { formatFile } from './formatFile';
import { setEditorReady, takePendingInput } from './pendingInput';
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

export function SqlEditorView({ tab }: TabViewProps) {
  const path = tab.fileId;
  const content = useConnectionStore((s) => {
    const record = s.files.find((f) => f.id === path);
    return typeof record?.content === 'string' ? record.content : '';
  });
  const theme = useAppearance();
  const catalogTree = useCatalogTree();
  // After the editor's own mount (a child's effect runs first): from here on it takes the keys.
  useEffect(() => {
    setEditorReady(path);
    return () => setEditorReady(null);
  }, [path]);

  return (
    <SQLEditor
      value={content}
      theme={theme}
      catalogTree={catalogTree}
      takeEarlyInput={() => takePendingInput(path)}
      onChange={(text) => updateFileContent(path, text)}
      onExecute={() => {
        const text = findSqlFile(path)?.content ?? '';
        void runSql(text, path, text);
      }}
      onExecuteSQL={(sql) => void runSql(sql, path, findSqlFile(path)?.content ?? '')}
      onSave={() => void saveFile(path)}
      onFormat={() => formatFile(path)}
    />
  );
}
