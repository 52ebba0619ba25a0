// Starts the project's own backend for store tests, so they speak to the real thing over HTTP.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(import.meta.dirname, '../../..');

export interface TestServer {
  base: string;
  requests: string[];
  stop: () => Promise<void>;
  /** A fetch that sends the page's relative requests to this server and records them. */
  fetch: typeof fetch;
}

export async function startTestServer(options: { sampleData: boolean }): Promise<TestServer> {
  const exe = process.env.DRAVIK_SERVER_EXE ?? join(repo, 'build/cmake/server/dravik-server');
  if (!existsSync(exe)) throw new Error(`No backend at ${exe}; build it first (make build).`);
  const dataDir = mkdtempSync(join(tmpdir(), 'dravik-ui-store-'));
  const args = ['--server.port=0', `--data-dir=${dataDir}`];
  if (!options.sampleData) args.push('--no-sample-data');
  const child: ChildProcess = spawn(exe, args, { stdio: ['ignore', 'pipe', 'pipe'] });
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
  const base = `http://localhost:${port}`;
  const requests: string[] = [];
  const realFetch = globalThis.fetch;
  const routed: typeof fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    requests.push(`${init?.method ?? 'GET'} ${url}`);
    return realFetch(new URL(url, base), init);
  };
  return {
    base,
    requests,
    fetch: routed,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        // The server drains idle keep-alive connections for several seconds before it exits;
        // the tests own nothing it could still be writing, so they do not wait for that.
        const timer = setTimeout(() => child.kill('SIGKILL'), 500);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
