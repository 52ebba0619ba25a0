import { create } from 'zustand';
import { fetchHealth } from '../../api/health';

type BackendState =
  { phase: 'connecting' } | { phase: 'up'; version: string } | { phase: 'down'; message: string };

interface BackendStore {
  backend: BackendState;
  checkHealth: () => Promise<void>;
}

export const useBackendStore = create<BackendStore>((set) => ({
  backend: { phase: 'connecting' },
  checkHealth: async () => {
    set({ backend: { phase: 'connecting' } });
    try {
      const health = await fetchHealth();
      set({ backend: { phase: 'up', version: health.version } });
    } catch (error) {
      set({ backend: { phase: 'down', message: error instanceof Error ? error.message : String(error) } });
    }
  },
}));
