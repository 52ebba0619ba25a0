import { create } from 'zustand';
import { createApiClient, type ApiClient, type BackendConnection } from '../../api/client';
import { useCatalogStore } from './catalogStore';
import { translate } from '../../i18n';
import { addToast } from './toastStore';

/** A connection as the workbench holds it; the keys are only set while a new record waits to be sent. */
export interface ConnectionRecord {
  id: string;
  name: string;
  endpoint: string;
  project: string;
  accessKeyId: string;
  accessKeySecret: string;
  connected: boolean;
}

/** The connection and project that new work is aimed at. */
export interface CurrentContext {
  connectionId: string;
  projectName: string;
}

export interface ConnectionTestOutcome {
  success: boolean;
  message: string;
}

/** An open SQL file as the file views keep it; the file store owns its other fields. */
export interface SqlFileRecord {
  id: string;
  name: string;
  [field: string]: unknown;
}

/** What the store holds, apart from its actions. */
interface ConnectionData {
  connections: ConnectionRecord[];
  activeConnections: ReadonlyMap<string, ApiClient>;
  currentContext: CurrentContext | null;
  connectionsLoading: boolean;
  files: SqlFileRecord[];
  fileTree: unknown;
  sqlDirectory: string;
}

export interface ConnectionStoreState extends ConnectionData {
  setCurrentContext: (context: CurrentContext | null) => void;
  testConnection: (
    endpoint: string,
    project: string,
    accessKeyId: string,
    accessKeySecret: string,
  ) => Promise<ConnectionTestOutcome>;
  connectToServer: (id: string, record?: ConnectionRecord) => Promise<boolean>;
  disconnectServer: (id: string) => Promise<void>;
  toggleConnection: (id: string) => Promise<void>;
  removeConnection: (id: string) => Promise<void>;
  refreshConnectionList: () => Promise<void>;
  loadSavedConnections: () => Promise<boolean>;
  loadPersistedData: () => Promise<boolean>;
  getClient: () => ApiClient | null;
  getClientByConnectionId: (id: string) => ApiClient | null;
  setFiles: (files: SqlFileRecord[]) => void;
  updateFiles: (update: (files: SqlFileRecord[]) => SqlFileRecord[]) => void;
  refreshFileTree: () => Promise<void>;
}

export function toConnectionRecord(backend: BackendConnection): ConnectionRecord {
  return {
    id: backend.id,
    name: backend.name,
    endpoint: backend.endpoint ?? '',
    project: backend.project,
    accessKeyId: '',
    accessKeySecret: '',
    connected: backend.connected,
  };
}

// The client look-ups read this map first; the store's `activeConnections` mirrors it for views.
const boundClients = new Map<string, ApiClient>();
const togglesInProgress = new Set<string>();
let fileTreeLoaded = false;
let preferencesLoader: (() => Promise<void>) | null = null;

/** Lets the theme preferences load once the SQL file tree has loaded at start. */
export function setPreferencesLoader(loader: (() => Promise<void>) | null): void {
  preferencesLoader = loader;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? '');
}

function bindClient(id: string): ApiClient {
  const client = createApiClient();
  client.setConnectionId(id);
  return client;
}

function withClient(map: ReadonlyMap<string, ApiClient>, id: string, client: ApiClient) {
  const next = new Map(map);
  next.set(id, client);
  return next;
}

function withoutClient(map: ReadonlyMap<string, ApiClient>, id: string) {
  const next = new Map(map);
  next.delete(id);
  return next;
}

const catalog = () => useCatalogStore.getState();

/** What a fresh page holds before anything is loaded. */
function initialData(): ConnectionData {
  return {
    connections: [],
    activeConnections: new Map(),
    currentContext: null,
    connectionsLoading: true,
    files: [],
    fileTree: null,
    sqlDirectory: '',
  };
}

export const useConnectionStore = create<ConnectionStoreState>((set, get) => {
  const putClient = (id: string, client: ApiClient) => {
    boundClients.set(id, client);
    set((s) => ({ activeConnections: withClient(s.activeConnections, id, client) }));
  };

  const dropClient = (id: string) => {
    boundClients.delete(id);
    set((s) => ({ activeConnections: withoutClient(s.activeConnections, id) }));
  };

  const patchRecord = (id: string, patch: Partial<ConnectionRecord>) =>
    set((s) => ({ connections: s.connections.map((c) => (c.id === id ? { ...c, ...patch } : c)) }));

  /** Clears the context (and the tree loaded for it) when it is on the given connection. */
  const leaveContextOf = (id: string) => {
    if (get().currentContext?.connectionId !== id) return;
    set({ currentContext: null });
    catalog().setCatalogTree(null);
  };

  return {
    ...initialData(),

    setCurrentContext: (context) => set({ currentContext: context ? { ...context } : null }),

    testConnection: (endpoint, project, accessKeyId, accessKeySecret) =>
      createApiClient().testConnection({ endpoint, project, accessKeyId, accessKeySecret }),

    connectToServer: async (id, given) => {
      let record = given ?? get().connections.find((c) => c.id === id);
      if (!record) {
        try {
          const found = (await createApiClient().listConnections()).find((c) => c.id === id);
          if (found) {
            const mapped = toConnectionRecord(found);
            record = mapped;
            set((s) => ({
              connections: s.connections.some((c) => c.id === id)
                ? s.connections.map((c) => (c.id === id ? mapped : c))
                : [...s.connections, mapped],
            }));
          }
        } catch (error) {
          console.error('Failed to load saved connections:', error);
        }
      }
      if (!record) {
        addToast(translate('connectionToasts.notFound'), 'error');
        return false;
      }
      try {
        const client = createApiClient();
        addToast(translate('connectionToasts.connecting', { name: record.name }), 'info');
        let connectedId = id;
        if (!record.accessKeyId) {
          await client.reconnectConnection(id);
          patchRecord(id, { connected: true });
        } else {
          const created = await client.createConnection(record.name, {
            endpoint: record.endpoint,
            project: record.project,
            accessKeyId: record.accessKeyId,
            accessKeySecret: record.accessKeySecret,
          });
          connectedId = created.id;
          if (created.connected === false) {
            // Kept, but its warehouse cannot be reached from this machine: it stays
            // disconnected and the user is told why instead of "connected".
            const kept: ConnectionRecord = {
              ...record,
              id: connectedId,
              connected: false,
              accessKeyId: '',
              accessKeySecret: '',
            };
            set((s) => ({
              connections: s.connections.some((c) => c.id === id)
                ? s.connections.map((c) => (c.id === id ? kept : c))
                : [...s.connections, kept],
            }));
            addToast(translate('footprint.savedDisconnected', { name: created.name }), 'error', 6000);
            return false;
          }
          const saved: ConnectionRecord = {
            ...record,
            id: connectedId,
            connected: true,
            accessKeyId: '',
            accessKeySecret: '',
          };
          set((s) => ({
            connections: s.connections.some((c) => c.id === id)
              ? s.connections.map((c) => (c.id === id ? saved : c))
              : [...s.connections, saved],
          }));
        }
        addToast(translate('connectionToasts.connected', { name: record.name }), 'success');
        client.setConnectionId(connectedId);
        putClient(connectedId, client);
        if (!get().currentContext)
          set({ currentContext: { connectionId: connectedId, projectName: record.project } });
        try {
          set({ connections: (await client.listConnections()).map(toConnectionRecord) });
        } catch (error) {
          console.warn('Failed to refresh connections, using local state:', error);
        }
        await Promise.all([
          catalog().loadCatalog(client, record.project),
          catalog().loadConnectionCatalog(connectedId, client, record.project),
        ]);
        return true;
      } catch (error) {
        addToast(errorMessage(error) || translate('connectionToasts.failed'), 'error', 6000);
        return false;
      }
    },

    disconnectServer: async (id) => {
      try {
        await (boundClients.get(id) ?? createApiClient()).disconnectConnection(id);
      } catch (error) {
        addToast(translate('connectionToasts.disconnectFailed', { message: errorMessage(error) }), 'error');
        return;
      }
      patchRecord(id, { connected: false });
      dropClient(id);
      leaveContextOf(id);
      addToast(translate('connectionToasts.disconnected'), 'info');
    },

    toggleConnection: async (id) => {
      // A second press while the first is still on its way would connect or disconnect twice.
      if (togglesInProgress.has(id)) return;
      togglesInProgress.add(id);
      try {
        const record = get().connections.find((c) => c.id === id);
        if (record?.connected) await get().disconnectServer(id);
        else await get().connectToServer(id);
      } finally {
        togglesInProgress.delete(id);
      }
    },

    removeConnection: async (id) => {
      try {
        await (boundClients.get(id) ?? createApiClient()).removeConnection(id);
      } catch (error) {
        addToast(translate('connectionToasts.removeFailed', { message: errorMessage(error) }), 'error');
        return;
      }
      dropClient(id);
      set((s) => ({ connections: s.connections.filter((c) => c.id !== id) }));
      leaveContextOf(id);
      addToast(translate('connectionToasts.removed'), 'info');
    },

    refreshConnectionList: async () => {
      try {
        const list = await createApiClient().listConnections();
        set({ connections: list.map(toConnectionRecord) });
      } catch (error) {
        console.warn('Failed to refresh connection list:', error);
      }
    },

    loadSavedConnections: async () => {
      if (!(await createApiClient().checkConnectionsReady())) {
        console.info('Backend connections not ready yet');
        return false;
      }
      try {
        const list = (await createApiClient().listConnections()).map(toConnectionRecord);
        if (list.length === 0) {
          set({ connections: [], connectionsLoading: false });
          return true;
        }
        set({ connections: list });
        let first = true;
        for (const record of list) {
          if (!record.connected) continue;
          const client = bindClient(record.id);
          putClient(record.id, client);
          if (first) {
            first = false;
            set({ currentContext: { connectionId: record.id, projectName: record.project } });
            void catalog().loadCatalog(client, record.project);
          }
          void catalog().loadConnectionCatalog(record.id, client, record.project);
          console.info('Synced connection:', record.name);
        }
        set({ connectionsLoading: false });
        return true;
      } catch (error) {
        console.warn('Backend not ready, connections not loaded:', error);
        return false;
      }
    },

    loadPersistedData: async () => {
      if (fileTreeLoaded) return true;
      try {
        const client = createApiClient();
        const [fileTree, sqlDirectory] = await Promise.all([
          client.getFileTree(),
          client.getSqlDirectory<unknown>(),
        ]);
        set({ fileTree, sqlDirectory: directoryText(sqlDirectory) });
        fileTreeLoaded = true;
      } catch (error) {
        console.warn('Failed to load file tree:', error);
        return false;
      }
      if (preferencesLoader) await preferencesLoader();
      return true;
    },

    getClient: () => {
      const context = get().currentContext;
      if (!context) return null;
      // A connection with no client in the map has none, whatever its record says.
      return boundClients.get(context.connectionId) ?? null;
    },

    getClientByConnectionId: (id) => {
      const existing = boundClients.get(id);
      if (existing) return existing;
      const record = get().connections.find((c) => c.id === id);
      if (!record?.connected) return null;
      const client = bindClient(id);
      putClient(id, client);
      return client;
    },

    setFiles: (files) => set({ files: [...files] }),
    updateFiles: (update) => set((s) => ({ files: update([...s.files]) })),
    refreshFileTree: async () => {
      try {
        set({ fileTree: await createApiClient().getFileTree() });
      } catch (error) {
        console.warn('Failed to load file tree:', error);
      }
    },
  };
});

/** The backend answers the SQL directory either as text or as a record with `path`. */
function directoryText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    for (const key of ['path', 'directory', 'sqlDirectory']) {
      if (typeof record[key] === 'string') return record[key];
    }
  }
  return '';
}

/** The bound client of a connection without creating one; the catalog needs exactly that. */
export function boundClientOf(id: string): ApiClient | null {
  return boundClients.get(id) ?? null;
}

/**
 * The current context, waiting while the saved connections are still loading at start-up (the
 * backend may be building its sample warehouse first): null when there is none once they are in,
 * or after `timeoutMs`.
 */
export function contextOnceLoaded(timeoutMs: number): Promise<CurrentContext | null> {
  const settled = (s: ConnectionStoreState) => s.currentContext !== null || !s.connectionsLoading;
  if (settled(useConnectionStore.getState()))
    return Promise.resolve(useConnectionStore.getState().currentContext);
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      unsubscribe();
      resolve(useConnectionStore.getState().currentContext);
    };
    const timer = setTimeout(finish, timeoutMs);
    const unsubscribe = useConnectionStore.subscribe((s) => {
      if (settled(s)) finish();
    });
  });
}

/** Back to the state of a fresh page; for tests. */
export function resetConnectionStore(): void {
  boundClients.clear();
  togglesInProgress.clear();
  fileTreeLoaded = false;
  useConnectionStore.setState(initialData());
}
