// Test support: a real backend with the workbench connected to its local warehouse.
import { vi } from 'vitest';
import { createApiClient } from '../../api/client';
import { resetConnectionStore, useConnectionStore } from './connectionStore';
import { startTestServer, type TestServer } from './realServer';

/** Saves a connection to the server's own local warehouse. */
export function createLocalConnection(name = 'Local', project = 'demo') {
  return createApiClient().createConnection(name, {
    endpoint: 'local://wh',
    project,
    accessKeyId: 'AK-test',
    accessKeySecret: 'sk-test',
  });
}

/**
 * Starts an empty backend, sends the page's requests to it and leaves the connection store
 * holding one connection to its local warehouse.
 */
export async function startConnectedServer(): Promise<TestServer> {
  const server = await startTestServer({ sampleData: false });
  vi.stubGlobal('fetch', server.fetch);
  resetConnectionStore();
  await createLocalConnection();
  await useConnectionStore.getState().loadSavedConnections();
  return server;
}

/** Gives fetch back and stops the backend. */
export async function stopServer(server: TestServer): Promise<void> {
  vi.unstubAllGlobals();
  await server.stop();
}
