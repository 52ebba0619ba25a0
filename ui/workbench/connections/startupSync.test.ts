import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { resetCatalogStore, useCatalogStore } from '../state/catalogStore';
import { resetConnectionStore, useConnectionStore } from '../state/connectionStore';
import { startTestServer, type TestServer } from '../state/realServer';
import { startConnectionSync } from './startupSync';

describe('start-up synchronisation', () => {
  let server: TestServer;

  beforeAll(async () => {
    // A first start: the sample warehouse is still being generated while the page asks.
    server = await startTestServer({ sampleData: true });
  }, 60_000);

  afterAll(async () => {
    await server.stop();
  });

  it('repeats until the backend is ready, then loads the connections once', async () => {
    vi.stubGlobal('fetch', server.fetch);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    resetConnectionStore();
    resetCatalogStore();
    const stop = startConnectionSync(50);
    try {
      await vi.waitFor(() => expect(useConnectionStore.getState().connectionsLoading).toBe(false), {
        timeout: 30_000,
        interval: 50,
      });
      const ready = server.requests.filter((r) => r.endsWith('/api/v1/connections/ready'));
      expect(ready.length).toBeGreaterThan(1);
      const [sample] = useConnectionStore.getState().connections;
      expect(sample?.connected).toBe(true);
      expect(useConnectionStore.getState().currentContext?.connectionId).toBe(sample?.id);
      await vi.waitFor(() =>
        expect(useCatalogStore.getState().multiConnectionCatalogTrees.get(sample!.id)).toBeTruthy(),
      );

      // Whatever else is retried, the connections are not listed and bound again.
      await new Promise((r) => setTimeout(r, 300));
      expect(server.requests.filter((r) => r === 'GET /api/v1/connections')).toHaveLength(1);
    } finally {
      stop();
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  }, 40_000);
});
