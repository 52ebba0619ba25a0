import { test as base, expect } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(import.meta.dirname, '../..');
const serverExe = process.env.DRAVIK_SERVER_EXE ?? join(repo, 'build/cmake/server/dravik-server');
const uiDir = process.env.DRAVIK_UI_DIR ?? join(repo, 'ui/dist');

export interface RunningServer {
  url: string;
  dataDir: string;
  process: ChildProcess;
  output: () => string;
}

export interface ServerOptions {
  /** Generate the demo warehouse and its connected sample connection, as a first start does. */
  sampleData?: boolean;
}

/** Starts the real backend serving the built page, on a free port with its own data directory. */
export async function startServer(
  extraArgs: string[] = [],
  options: ServerOptions = {},
): Promise<RunningServer> {
  const dataDir = mkdtempSync(join(tmpdir(), 'dravik-e2e-'));
  const sampleArgs = options.sampleData ? [] : ['--no-sample-data'];
  const child = spawn(
    serverExe,
    ['--server.port=0', `--data-dir=${dataDir}`, `--ui-dir=${uiDir}`, ...sampleArgs, ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout?.on('data', (d: Buffer) => (output += d.toString()));
  child.stderr?.on('data', (d: Buffer) => (output += d.toString()));
  const port = await new Promise<number>((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 30_000);
    const check = () => {
      const match = /\(port (\d+)\)/.exec(output);
      if (match?.[1]) {
        clearTimeout(timer);
        resolvePort(Number(match[1]));
      }
    };
    child.stdout?.on('data', check);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${output}`));
    });
  });
  // The page decides its API base by the host name, so it must be opened as localhost.
  return { url: `http://localhost:${port}`, dataDir, process: child, output: () => output };
}

export async function stopServer(server: RunningServer): Promise<void> {
  if (server.process.exitCode === null) {
    const exited = new Promise((r) => server.process.once('exit', r));
    server.process.kill('SIGTERM');
    await exited;
  }
  rmSync(server.dataDir, { recursive: true, force: true });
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
});

export { expect };
