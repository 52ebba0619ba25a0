import { test as base, expect, type Page } from '@playwright/test';
import { join, resolve } from 'node:path';
import { startBackend, stopBackend, type BackendProcess } from '../test/backendProcess';

const repo = resolve(import.meta.dirname, '../..');
const uiDir = process.env.DRAVIK_UI_DIR ?? join(repo, 'ui/dist');

export interface RunningServer extends BackendProcess {
  url: string;
}

export interface ServerOptions {
  /** Generate the demo warehouse and its connected sample connection, as a first start does. */
  sampleData?: boolean;
  /** Environment for the server, added to the test's own. */
  env?: Record<string, string>;
}

/** Starts the real backend serving the built page, on a free port with its own data directory. */
export async function startServer(
  extraArgs: string[] = [],
  options: ServerOptions = {},
): Promise<RunningServer> {
  const backend = await startBackend({
    uiDir,
    extraArgs,
    sampleData: options.sampleData ?? false,
    dataDirPrefix: 'dravik-e2e-',
    env: options.env,
  });
  // The page decides its API base by the host name, so it must be opened as localhost.
  return { ...backend, url: `http://localhost:${backend.port}` };
}

export async function stopServer(server: RunningServer): Promise<void> {
  await stopBackend(server);
}

/**
 * The browser gets the server's access token as a user does: the first page load opens the
 * address with `?token=`, which leaves it in a cookie; every later `page.goto('/')` carries it.
 */
export async function admit(page: Page, server: RunningServer): Promise<void> {
  const response = await page.request.get(`${server.url}/?token=${server.token}`, { maxRedirects: 0 });
  if (response.status() !== 302) throw new Error(`the server did not take its token (${response.status()})`);
}

/** A fresh server for every test: journeys change stored preferences, and no test may see another's. */
export const test = base.extend<{ server: RunningServer }>({
  // eslint-disable-next-line no-empty-pattern
  server: async ({}, use) => {
    const server = await startServer();
    await use(server);
    await stopServer(server);
  },
  baseURL: async ({ server }, use) => {
    await use(server.url);
  },
  page: async ({ page, server }, use) => {
    await admit(page, server);
    await use(page);
  },
});

/** A fresh server with the sample warehouse for every test, since the journeys change its connections. */
export const sampleTest = base.extend<{ server: RunningServer }>({
  // eslint-disable-next-line no-empty-pattern
  server: async ({}, use) => {
    const server = await startServer([], { sampleData: true });
    await use(server);
    await stopServer(server);
  },
  baseURL: async ({ server }, use) => {
    await use(server.url);
  },
  page: async ({ page, server }, use) => {
    await admit(page, server);
    await use(page);
  },
});

export { expect };
