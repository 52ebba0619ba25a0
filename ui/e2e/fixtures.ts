import { test as base, expect, type Page } from '@playwright/test';
import { spawn } from 'node:child_process';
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

/** Stops the server's process as a crash would, keeping its data directory and port for a restart. */
export async function killServer(server: RunningServer): Promise<void> {
  const child = server.process;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGKILL');
  await exited;
}

/** Starts the server again on the same port and data directory, so the open page finds it back. */
export async function restartServer(server: RunningServer): Promise<void> {
  const exe = process.env.DRAVIK_SERVER_EXE ?? join(repo, 'build/cmake/server/dravik-server');
  const child = spawn(
    exe,
    [`--server.port=${server.port}`, `--data-dir=${server.dataDir}`, `--ui-dir=${uiDir}`, '--no-sample-data'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  await new Promise<void>((ready, fail) => {
    const timer = setTimeout(() => fail(new Error(`the server did not start again:\n${output}`)), 30_000);
    child.stdout?.on('data', (d: Buffer) => {
      output += d.toString();
      if (output.includes(`(port ${server.port})`)) {
        clearTimeout(timer);
        ready();
      }
    });
    child.stderr?.on('data', (d: Buffer) => (output += d.toString()));
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the server exited with ${code}:\n${output}`));
    });
  });
  server.process = child;
  server.output = () => output;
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
