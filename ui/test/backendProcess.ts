// Starts the project's own backend on a free loopback port with a data directory of its own;
// the browser journeys and the store tests both speak to it over real HTTP.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(import.meta.dirname, '../..');

export interface BackendProcess {
  port: number;
  dataDir: string;
  /** The access token the server made in its data directory; every request but health needs it. */
  token: string;
  /** Headers that let a request in (the token), for callers that build their own requests. */
  authHeaders: Record<string, string>;
  process: ChildProcess;
  output: () => string;
}

export interface BackendOptions {
  /** Generate the demo warehouse and its sample connection, as a first start does. */
  sampleData?: boolean;
  /** Serve this built page beside the API. */
  uiDir?: string;
  extraArgs?: string[];
  /** Name prefix of the temporary data directory, to tell runs apart when one is left behind. */
  dataDirPrefix?: string;
  /** Environment added to this process's own for the server (and the programs it runs). */
  env?: Record<string, string>;
}

export async function startBackend(options: BackendOptions = {}): Promise<BackendProcess> {
  const exe = process.env.DRAVIK_SERVER_EXE ?? join(repo, 'build/cmake/server/dravik-server');
  if (!existsSync(exe)) throw new Error(`No backend at ${exe}; build it first (make build).`);
  const dataDir = mkdtempSync(join(tmpdir(), options.dataDirPrefix ?? 'dravik-test-'));
  const args = ['--server.port=0', `--data-dir=${dataDir}`];
  if (options.uiDir) args.push(`--ui-dir=${options.uiDir}`);
  if (!options.sampleData) args.push('--no-sample-data');
  args.push(...(options.extraArgs ?? []));
  const env = options.env ? { ...process.env, ...options.env } : process.env;
  const child = spawn(exe, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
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
  // Written before the server listens, read as the desktop shell reads it.
  const token = readFileSync(join(dataDir, 'access-token'), 'utf8').trim();
  return {
    port,
    dataDir,
    token,
    authHeaders: { 'X-Korvane-Token': token },
    process: child,
    output: () => output,
  };
}

/**
 * Stops the backend and removes its data. With `graceMs` a server still draining idle
 * keep-alive connections after that long is killed: callers that own nothing it could still be
 * writing need not wait for the drain.
 */
export async function stopBackend(backend: BackendProcess, graceMs?: number): Promise<void> {
  const child = backend.process;
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = graceMs === undefined ? undefined : setTimeout(() => child.kill('SIGKILL'), graceMs);
    await exited;
    clearTimeout(timer);
  }
  rmSync(backend.dataDir, { recursive: true, force: true });
}
