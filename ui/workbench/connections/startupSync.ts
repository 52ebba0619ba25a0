import { useConnectionStore } from '../state/connectionStore';

export const STARTUP_RETRY_MS = 2000;

let workspaceTreeLoader: (() => Promise<void>) | null = null;

/** The explorer's workspace half plugs its first load in here. */
export function setWorkspaceTreeLoader(loader: (() => Promise<void>) | null): void {
  workspaceTreeLoader = loader;
}

/**
 * Loads the connections and the persisted data, trying again every 2 seconds until both are
 * there. Once the connections are in, later attempts only retry what is still missing: running
 * the connection load again would reset the context the user may have picked meanwhile and
 * reload every catalog tree, losing what was opened.
 */
export function startConnectionSync(retryMs = STARTUP_RETRY_MS): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let connectionsLoaded = false;

  const attempt = async (): Promise<boolean> => {
    const store = useConnectionStore.getState();
    if (!connectionsLoaded) {
      if (!(await store.loadSavedConnections())) return false;
      connectionsLoaded = true;
    }
    if (!(await store.loadPersistedData())) {
      console.warn('File tree not loaded, will retry...');
      return false;
    }
    if (workspaceTreeLoader) await workspaceTreeLoader();
    return true;
  };

  const run = async () => {
    let ok = false;
    try {
      ok = await attempt();
    } catch (error) {
      console.warn('Failed to load data, will retry...', error);
    }
    if (stopped) return;
    if (ok) {
      console.info('✅ Data loaded successfully');
      return;
    }
    console.info(`Backend not ready, retrying in ${retryMs / 1000}s...`);
    timer = setTimeout(() => void run(), retryMs);
  };

  void run();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
  };
}
