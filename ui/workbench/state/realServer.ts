// Starts the project's own backend for store tests, so they speak to the real thing over HTTP.
import { startBackend, stopBackend } from '../../test/backendProcess';

export interface TestServer {
  base: string;
  requests: string[];
  stop: () => Promise<void>;
  /** A fetch that sends the page's relative requests to this server and records them. */
  fetch: typeof fetch;
}

export async function startTestServer(options: { sampleData: boolean }): Promise<TestServer> {
  const backend = await startBackend({
    sampleData: options.sampleData,
    dataDirPrefix: 'dravik-ui-store-',
  });
  const port = backend.port;
  const base = `http://localhost:${port}`;
  const requests: string[] = [];
  const realFetch = globalThis.fetch;
  const routed: typeof fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    requests.push(`${init?.method ?? 'GET'} ${url}`);
    const headers = new Headers(init?.headers);
    headers.set('X-Korvane-Token', backend.token);
    return realFetch(new URL(url, base), { ...init, headers });
  };
  return {
    base,
    requests,
    fetch: routed,
    // The tests own nothing the server could still be writing, so they do not wait for it to
    // drain idle keep-alive connections.
    stop: () => stopBackend(backend, 500),
  };
}
