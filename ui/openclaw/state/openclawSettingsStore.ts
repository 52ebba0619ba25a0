import { create } from 'zustand';
import { openclawDesktopApi } from '../api/openclawDesktop';
import {
  defaultConnection,
  defaultInstallation,
  readConnection,
  readInstallation,
  type ConnectionStatus,
  type InstallationStatus,
} from './records';

export const INSTALLATION_STORAGE_KEY = 'dravik-openclaw-installation-status';
export const CONNECTION_STORAGE_KEY = 'dravik-openclaw-connection-status';

export type OpenClawAction = 'refresh' | 'install' | 'reinstall' | 'uninstall';

/** A catalogue key of the `openclaw` namespace, or the server's own words for a failure. */
export type Outcome = { kind: 'success'; key: string } | { kind: 'error'; key: string; message?: string };

interface OpenClawSettingsState {
  installation: InstallationStatus;
  connection: ConnectionStatus;
  /** Whether the records shown came from an earlier visit or an answer (not the defaults). */
  hasResults: boolean;
  busy: OpenClawAction | null;
  bootstrapping: boolean;
  outcome: Outcome | null;
  /** Shows the records of the last visit at once. */
  loadCached: () => void;
  refresh: (bootstrap?: boolean) => Promise<void>;
  install: (reinstall: boolean) => Promise<void>;
  uninstall: () => Promise<void>;
}

function readStored<T>(key: string, read: (value: unknown) => T): T | null {
  try {
    const text = globalThis.localStorage?.getItem(key);
    if (!text) return null;
    return read(JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

function store(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.warn('could not keep the OpenClaw status', error);
  }
}

function messageOf(error: unknown): string | undefined {
  return error instanceof Error && error.message.trim() !== '' ? error.message : undefined;
}

export const useOpenClawSettingsStore = create<OpenClawSettingsState>((set, get) => ({
  installation: defaultInstallation(),
  connection: defaultConnection(),
  hasResults: false,
  busy: null,
  bootstrapping: false,
  outcome: null,

  loadCached: () => {
    const installation = readStored(INSTALLATION_STORAGE_KEY, readInstallation);
    const connection = readStored(CONNECTION_STORAGE_KEY, readConnection);
    set({
      installation: installation ?? get().installation,
      connection: connection ?? get().connection,
      hasResults: get().hasResults || installation !== null || connection !== null,
    });
  },

  refresh: async (bootstrap = false) => {
    if (get().busy) return;
    set({ busy: 'refresh', bootstrapping: bootstrap });
    try {
      const [installation, connection] = await Promise.all([
        openclawDesktopApi.installation(),
        openclawDesktopApi.connection(),
      ]);
      store(INSTALLATION_STORAGE_KEY, installation);
      store(CONNECTION_STORAGE_KEY, connection);
      set({ installation, connection, hasResults: true });
    } catch (error) {
      set({ outcome: { kind: 'error', key: 'refreshFailed', message: messageOf(error) } });
    } finally {
      set({ busy: null, bootstrapping: false });
    }
  },

  install: async (reinstall) => {
    if (get().busy) return;
    const action: OpenClawAction = reinstall ? 'reinstall' : 'install';
    set({ busy: action });
    try {
      const installation = await openclawDesktopApi.install(reinstall);
      store(INSTALLATION_STORAGE_KEY, installation);
      set({ installation, hasResults: true });
      await refreshConnection(set);
      set({ outcome: { kind: 'success', key: reinstall ? 'reinstalled' : 'installed' } });
    } catch (error) {
      set({ outcome: { kind: 'error', key: 'installFailed', message: messageOf(error) } });
    } finally {
      set({ busy: null });
    }
  },

  uninstall: async () => {
    if (get().busy) return;
    set({ busy: 'uninstall' });
    try {
      const installation = await openclawDesktopApi.uninstall();
      store(INSTALLATION_STORAGE_KEY, installation);
      set({ installation, hasResults: true });
      await refreshConnection(set);
      set({ outcome: { kind: 'success', key: 'uninstalled' } });
    } catch (error) {
      set({ outcome: { kind: 'error', key: 'uninstallFailed', message: messageOf(error) } });
    } finally {
      set({ busy: null });
    }
  },
}));

/** After an install or uninstall the connection is read again; its failure is not the action's. */
async function refreshConnection(set: (partial: Partial<OpenClawSettingsState>) => void): Promise<void> {
  try {
    const connection = await openclawDesktopApi.connection();
    store(CONNECTION_STORAGE_KEY, connection);
    set({ connection });
  } catch (error) {
    console.warn('could not read the OpenClaw connection', error);
  }
}
