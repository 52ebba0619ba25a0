import { useEffect, useState } from 'react';
import { useCatalogStore, type CatalogStoreState } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { findSqlFile, saveFile, updateFileContent } from '../files/sqlFileStore';
import { formatFile } from './formatFile';
import { setEditorReady, takePendingInput } from './pendingInput';
import { runSql } from './runSql';
import { SQLEditor } from './SQLEditor';
// Loading the execution store puts its lifecycle behind the editor's run commands.
import '../state/queryExecutionStore';
import type { CatalogTreeNode, IndexedTable } from './completion';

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
function catalogTreeOf(catalog: CatalogStoreState, connectionId: string | undefined): CatalogTreeNode | null {
  const perConnection = connectionId ? catalog.multiConnectionCatalogTrees.get(connectionId) : undefined;
  return perConnection ?? catalog.catalogTree ?? null;
}

function useCatalogTree(): CatalogTreeNode | null {
  const connectionId = useConnectionStore((s) => s.currentContext?.connectionId);
  return useCatalogStore((s) => catalogTreeOf(s, connectionId));
}

function readCatalogTree(): CatalogTreeNode | null {
  return catalogTreeOf(
    useCatalogStore.getState(),
    useConnectionStore.getState().currentContext?.connectionId,
  );
}

/** Columns for completion, fetched into the catalog of the current connection. */
async function loadColumns(tables: IndexedTable[]): Promise<void> {
  const connectionId = useConnectionStore.getState().currentContext?.connectionId;
  const catalog = useCatalogStore.getState();
  await Promise.all(
    tables.map((t) =>
      t.nodeId ? catalog.ensureTableColumns(t.name, t.nodeId, connectionId, t.schemaName) : undefined,
    ),
  );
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
      loadColumns={loadColumns}
      readCatalogTree={readCatalogTree}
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
