// Starts the project's own server for a page benchmark: a free loopback port and a temporary
// data directory, removed again by stop().
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

export const repo = resolve(dirname(new URL(import.meta.url).pathname), '../..');

/** options: sampleData (default false), servePage (serve ui/dist), prefix of the data directory. */
export async function startBackend({ sampleData = false, servePage = false, prefix = 'dravik-bench-' } = {}) {
  const exe = process.env.DRAVIK_SERVER_EXE ?? join(repo, 'build/cmake/server/dravik-server');
  const dataDir = mkdtempSync(join(tmpdir(), prefix));
  const args = ['--server.port=0', `--data-dir=${dataDir}`];
  // DRAVIK_UI_DIR serves another build of the page, for comparing two builds in one session.
  if (servePage) args.push(`--ui-dir=${process.env.DRAVIK_UI_DIR ?? join(repo, 'ui/dist')}`);
  if (!sampleData) args.push('--no-sample-data');
  const server = spawn(exe, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const port = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 60_000);
    server.stdout.on('data', (d) => {
      output += d;
      const match = /\(port (\d+)\)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolvePort(Number(match[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`server exited with ${code}:\n${output}`)));
  });
  // The access token the server keeps in its data directory: a header for API calls, and the
  // page's first address, which leaves it in a cookie for everything the page loads.
  const token = readFileSync(join(dataDir, 'access-token'), 'utf8').trim();
  return {
    port,
    pid: server.pid,
    token,
    headers: { 'X-Korvane-Token': token },
    pageUrl: `http://localhost:${port}/?token=${token}`,
    stop() {
      server.kill('SIGTERM');
      setTimeout(() => server.kill('SIGKILL'), 2000).unref();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
