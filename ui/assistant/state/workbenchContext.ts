import { activeSqlFile, insertSqlFromAssistant } from '../../sql/files/sqlFileStore';
import { useCatalogStore } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import type { SendContext } from './chatActions';
import { usePanelStore } from './panelStore';

interface Node {
  name?: unknown;
  type?: unknown;
  children?: unknown;
}

const MAX_TABLE_NAMES = 200;

/** The table names of the current connection's catalog tree, as far as it has been loaded. */
export function catalogTableNames(): string[] {
  const catalog = useCatalogStore.getState();
  const connectionId = useConnectionStore.getState().currentContext?.connectionId;
  const tree = ((connectionId && catalog.multiConnectionCatalogTrees.get(connectionId)) ||
    catalog.catalogTree) as Node | null;
  const names: string[] = [];
  const walk = (node: Node | null | undefined, depth: number) => {
    if (!node || depth > 4 || names.length >= MAX_TABLE_NAMES) return;
    if (node.type === 'table' && typeof node.name === 'string') names.push(node.name);
    if (Array.isArray(node.children)) for (const child of node.children) walk(child as Node, depth + 1);
  };
  walk(tree, 0);
  return names;
}

export function editorSql(): string {
  return activeSqlFile()?.content ?? '';
}

export function currentSendContext(selectedDomains: readonly string[] = []): SendContext {
  return {
    mode: usePanelStore.getState().mode,
    editorSql: editorSql(),
    tableNames: catalogTableNames(),
    selectedDomains,
  };
}

/** SQL from the assistant goes to the active editor file, or a new "AI Generated Query". */
export function insertSql(sql: string): void {
  void insertSqlFromAssistant(sql).catch((error: unknown) =>
    console.warn('Inserting the SQL failed:', error),
  );
}
