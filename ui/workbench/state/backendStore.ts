import { create } from 'zustand';
import { fetchHealth } from '../../api/health';
import { desktopShell } from '../backend/desktopShell';

type BackendState =
  | { phase: 'connecting' }
  | { phase: 'up'; version: string }
  | { phase: 'down'; message: string }
  /** The desktop shell saw its backend end; only a restart brings it back. */
  | { phase: 'stopped'; status: string };

/**
 * The page usually loads while the backend is still starting, so a failed check is retried with
 * back-off until the first answer; only failures that last past `reportAfterMs` count as the
 * backend being unreachable.
 */
export const healthRetry = { firstDelayMs: 250, maxDelayMs: 5000, reportAfterMs: 20000 };

interface BackendStore {
  backend: BackendState;
  /** Checks the health until it first answers (again after a manual retry). */
  checkHealth: () => Promise<void>;
  /** Follows the desktop shell's view of its backend; returns the unsubscribe (a no-op in a browser). */
  followShell: () => () => void;
  restartApplication: () => Promise<void>;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Each check supersedes the one before, so a retry click never runs two loops.
let checkRun = 0;

export const useBackendStore = create<BackendStore>((set, get) => ({
  backend: { phase: 'connecting' },
  checkHealth: async () => {
    const run = ++checkRun;
    if (get().backend.phase === 'stopped') return;
    set({ backend: { phase: 'connecting' } });
    const started = Date.now();
    let delay = healthRetry.firstDelayMs;
    for (;;) {
      try {
        const health = await fetchHealth();
        if (run !== checkRun || get().backend.phase === 'stopped') return;
        set({ backend: { phase: 'up', version: health.version } });
        return;
      } catch (error) {
        if (run !== checkRun || get().backend.phase === 'stopped') return;
        if (Date.now() - started >= healthRetry.reportAfterMs) {
          set({ backend: { phase: 'down', message: errorText(error) } });
        }
      }
      await wait(delay);
      if (run !== checkRun) return;
      delay = Math.min(delay * 2, healthRetry.maxDelayMs);
    }
  },
  followShell: () => {
    const shell = desktopShell();
    if (!shell?.onBackendStopped) return () => undefined;
    let active = true;
    const stopped = (status: string) => {
      if (active) set({ backend: { phase: 'stopped', status } });
    };
    shell.onBackendStopped((event) => stopped(event.status));
    // It may have ended before this page subscribed.
    void shell.backendState?.().then((state) => {
      if (state === 'stopped') stopped('');
    });
    return () => {
      active = false;
    };
  },
  restartApplication: async () => {
    const shell = desktopShell();
    if (shell) await shell.restart();
    else window.location.reload();
  },
}));
