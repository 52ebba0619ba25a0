import { create } from 'zustand';
import { createApiClient, type ApiClient } from '../../api/client';
import { boundClientOf, useConnectionStore } from './connectionStore';
import { translate } from '../../i18n';
import { addToast } from './toastStore';

export type CatalogNodeType =
  | 'project'
  | 'schema'
  | 'table-group'
  | 'table'
  | 'partition-group'
  | 'column'
  | 'partition-column'
  | 'load-more';

export interface CatalogNodeMetadata {
  project?: string;
  schema?: string;
  offset?: number;
  hasMore?: boolean;
  loadedCount?: number;
  dataType?: string;
  [field: string]: unknown;
}

export interface CatalogNode {
  id: string;
  name: string;
  type: CatalogNodeType;
  children?: CatalogNode[];
  isExpanded?: boolean;
  isLoading?: boolean;
  metadata?: CatalogNodeMetadata;
}

export interface TablePage {
  tables: CatalogNode[];
  hasMore: boolean;
  nextOffset: number;
}

export const TABLE_PAGE_SIZE = 200;
export const LOAD_MORE_SUFFIX = ':load-more';
/** The name the server gives its load-more rows; the tree shows `sidebar.loadMore` instead. */
export const LOAD_MORE_NAME = '加载更多...';

const EXPANDABLE: ReadonlySet<CatalogNodeType> = new Set([
  'project',
  'schema',
  'table-group',
  'table',
  'partition-group',
]);

export function isExpandable(type: CatalogNodeType): boolean {
  return EXPANDABLE.has(type);
}

/**
 * A copy of the tree with the node of that id replaced by `change(node)`; only the path from the
 * root to it is copied, every other node is shared with the old tree. The same tree comes back
 * when no node has the id.
 */
export function updateNode(
  tree: CatalogNode,
  id: string,
  change: (node: CatalogNode) => CatalogNode,
): CatalogNode {
  if (tree.id === id) return change(tree);
  if (!tree.children) return tree;
  let changed = false;
  const children = tree.children.map((child) => {
    const next = updateNode(child, id, change);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...tree, children } : tree;
}

export function findNode(tree: CatalogNode | null | undefined, id: string): CatalogNode | null {
  if (!tree) return null;
  if (tree.id === id) return tree;
  for (const child of tree.children ?? []) {
    const found = findNode(child, id);
    if (found) return found;
  }
  return null;
}

/** The id of the load-more node's group: its own id without the trailing `:load-more`. */
export function groupIdOfLoadMore(loadMoreId: string): string {
  return loadMoreId.endsWith(LOAD_MORE_SUFFIX) ? loadMoreId.slice(0, -LOAD_MORE_SUFFIX.length) : loadMoreId;
}

export function loadMoreNodeId(project: string, schema?: string): string {
  return schema ? `${project}:${schema}:tables${LOAD_MORE_SUFFIX}` : `${project}:tables${LOAD_MORE_SUFFIX}`;
}

/**
 * The group after a further page of tables: load-more rows dropped, the new tables appended and a
 * fresh load-more row when there are more. Tables the group already holds are not added again, so
 * two requests for the same page (a second click while the first loads) leave one copy.
 */
export function appendTablePage(
  group: CatalogNode,
  page: TablePage,
  project: string,
  schema: string | undefined,
): CatalogNode {
  const kept = (group.children ?? []).filter((c) => c.type !== 'load-more');
  const known = new Set(kept.map((c) => c.id));
  const children = [...kept, ...page.tables.filter((t) => !known.has(t.id))];
  const loadedCount = children.length;
  if (page.hasMore) {
    children.push({
      id: loadMoreNodeId(project, schema),
      name: LOAD_MORE_NAME,
      type: 'load-more',
      metadata: { project, schema, offset: page.nextOffset },
    });
  }
  return { ...group, children, metadata: { ...group.metadata, hasMore: page.hasMore, loadedCount } };
}

export interface CatalogStoreState {
  catalogTree: CatalogNode | null;
  catalogLoading: boolean;
  multiConnectionCatalogTrees: ReadonlyMap<string, CatalogNode | null>;
  multiConnectionCatalogLoading: ReadonlyMap<string, boolean>;
  expandedProjects: ReadonlySet<string>;
  setCatalogTree: (tree: CatalogNode | null) => void;
  loadCatalog: (client?: ApiClient, project?: string) => Promise<void>;
  refreshCatalog: () => Promise<void>;
  loadConnectionCatalog: (connectionId: string, client: ApiClient, project: string) => Promise<void>;
  refreshConnectionCatalog: (connectionId: string) => Promise<void>;
  toggleProjectExpanded: (connectionId: string) => void;
  toggleCatalogNode: (nodeId: string, connectionId?: string) => void;
  loadTableColumns: (
    tableName: string,
    nodeId: string,
    connectionId?: string,
    schema?: string,
  ) => Promise<void>;
  /**
   * Puts a table's columns into its node without opening it, for completion: the columns are
   * then kept with the catalog like any loaded there. Concurrent asks share one request.
   */
  ensureTableColumns: (
    tableName: string,
    nodeId: string,
    connectionId?: string,
    schema?: string,
  ) => Promise<void>;
  loadMoreTables: (
    groupId: string,
    loadMoreId: string,
    connectionId: string | undefined,
    project: string | undefined,
    schema: string | undefined,
    offset: number | undefined,
  ) => Promise<void>;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? '');
}

function mapWith<V>(map: ReadonlyMap<string, V>, key: string, value: V): Map<string, V> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

const connections = () => useConnectionStore.getState();

export const useCatalogStore = create<CatalogStoreState>((set, get) => {
  /** Changes one node in the named connection's tree when it has one, else in the single-context tree. */
  const changeNode = (
    nodeId: string,
    connectionId: string | undefined,
    change: (n: CatalogNode) => CatalogNode,
  ) =>
    set((s) => {
      const own = connectionId ? s.multiConnectionCatalogTrees.get(connectionId) : undefined;
      if (connectionId && own) {
        const next = updateNode(own, nodeId, change);
        return next === own
          ? {}
          : { multiConnectionCatalogTrees: mapWith(s.multiConnectionCatalogTrees, connectionId, next) };
      }
      if (!s.catalogTree) return {};
      const next = updateNode(s.catalogTree, nodeId, change);
      return next === s.catalogTree ? {} : { catalogTree: next };
    });

  const connectionOf = (connectionId?: string) => connectionId || connections().currentContext?.connectionId;

  const columnRequests = new Map<string, Promise<void>>();
  /** Loads a table's columns into its node; `open` also shows the node open, as a click does. */
  const fetchColumns = async (
    tableName: string,
    nodeId: string,
    connectionId: string | undefined,
    schema: string | undefined,
    open: boolean,
  ) => {
    const id = connectionOf(connectionId);
    if (!id) return;
    const client = boundClientOf(id);
    if (!client) return;
    const state = connections();
    const project =
      state.connections.find((c) => c.id === id)?.project ?? state.currentContext?.projectName ?? '';
    if (open) changeNode(nodeId, id, (n) => ({ ...n, isLoading: true }));
    try {
      const columns = await client.loadTableColumns<CatalogNode[]>(tableName, project, schema);
      changeNode(nodeId, id, (n) =>
        open ? { ...n, children: columns, isExpanded: true, isLoading: false } : { ...n, children: columns },
      );
    } catch (error) {
      // The table stays without columns, so the next click (or completion) simply tries again.
      console.warn('Failed to load columns:', error);
      if (open) changeNode(nodeId, id, (n) => ({ ...n, isLoading: false }));
    }
  };

  return {
    catalogTree: null,
    catalogLoading: false,
    multiConnectionCatalogTrees: new Map(),
    multiConnectionCatalogLoading: new Map(),
    expandedProjects: new Set(),

    setCatalogTree: (tree) => set({ catalogTree: tree }),

    loadCatalog: async (client, project) => {
      set({ catalogLoading: true });
      try {
        const tree = await (client ?? createApiClient()).buildCatalogTree<CatalogNode>(project);
        set({ catalogTree: tree });
      } catch (error) {
        addToast(
          translate('catalogToasts.loadFailed', {
            message: errorMessage(error) || translate('catalogToasts.unknownError'),
          }),
          'error',
        );
      } finally {
        set({ catalogLoading: false });
      }
    },

    refreshCatalog: () => get().loadCatalog(),

    loadConnectionCatalog: async (connectionId, client, project) => {
      set((s) => ({
        multiConnectionCatalogLoading: mapWith(s.multiConnectionCatalogLoading, connectionId, true),
      }));
      try {
        const tree = await client.buildCatalogTree<CatalogNode>(project);
        set((s) => {
          const expanded = new Set(s.expandedProjects);
          expanded.add(connectionId);
          return {
            multiConnectionCatalogTrees: mapWith(s.multiConnectionCatalogTrees, connectionId, tree),
            expandedProjects: expanded,
          };
        });
      } catch (error) {
        addToast(
          translate('catalogToasts.projectLoadFailed', { project, message: errorMessage(error) }),
          'error',
        );
        set((s) => ({
          multiConnectionCatalogTrees: mapWith(s.multiConnectionCatalogTrees, connectionId, null),
        }));
      } finally {
        set((s) => ({
          multiConnectionCatalogLoading: mapWith(s.multiConnectionCatalogLoading, connectionId, false),
        }));
      }
    },

    refreshConnectionCatalog: async (connectionId) => {
      const record = connections().connections.find((c) => c.id === connectionId);
      const client = boundClientOf(connectionId);
      if (!record || !client) return;
      await get().loadConnectionCatalog(connectionId, client, record.project);
    },

    toggleProjectExpanded: (connectionId) =>
      set((s) => {
        const expanded = new Set(s.expandedProjects);
        if (expanded.has(connectionId)) expanded.delete(connectionId);
        else expanded.add(connectionId);
        return { expandedProjects: expanded };
      }),

    toggleCatalogNode: (nodeId, connectionId) =>
      changeNode(nodeId, connectionId, (n) => ({ ...n, isExpanded: !n.isExpanded })),

    loadTableColumns: (tableName, nodeId, connectionId, schema) =>
      fetchColumns(tableName, nodeId, connectionId, schema, true),

    ensureTableColumns: (tableName, nodeId, connectionId, schema) => {
      const key = `${connectionOf(connectionId) ?? ''}\u0000${nodeId}`;
      let request = columnRequests.get(key);
      if (!request) {
        request = fetchColumns(tableName, nodeId, connectionId, schema, false).finally(() =>
          columnRequests.delete(key),
        );
        columnRequests.set(key, request);
      }
      return request;
    },

    loadMoreTables: async (groupId, loadMoreId, connectionId, project, schema, offset) => {
      const id = connectionOf(connectionId);
      if (!id) return;
      const client = boundClientOf(id);
      const projectName = project || connections().connections.find((c) => c.id === id)?.project;
      if (!client || !projectName) return;
      changeNode(loadMoreId, id, (n) => ({ ...n, isLoading: true }));
      try {
        const page = await client.loadMoreTables<TablePage>(
          projectName,
          offset ?? 0,
          TABLE_PAGE_SIZE,
          schema,
        );
        changeNode(groupId, id, (group) => appendTablePage(group, page, projectName, schema));
      } catch (error) {
        addToast(translate('catalogToasts.loadMoreFailed', { message: errorMessage(error) }), 'error');
        changeNode(loadMoreId, id, (n) => ({ ...n, isLoading: false }));
      }
    },
  };
});

export function resetCatalogStore(): void {
  useCatalogStore.setState({
    catalogTree: null,
    catalogLoading: false,
    multiConnectionCatalogTrees: new Map(),
    multiConnectionCatalogLoading: new Map(),
    expandedProjects: new Set(),
  });
}
