import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startBackend, stopBackend, type BackendProcess } from '../test/backendProcess';
import { accessToken, isBackendUrl, loadAccessToken, resetAccessToken, withAccessToken } from './accessToken';

type ShellWindow = Window & { korvaneShell?: { accessToken: () => Promise<string> } };
const shellWindow = window as ShellWindow;

describe('access token against the real backend', () => {
  let backend: BackendProcess;
  let base: string;

  beforeAll(async () => {
    backend = await startBackend({ dataDirPrefix: 'dravik-ui-token-' });
    base = `http://localhost:${backend.port}`;
  });
  afterAll(async () => {
    await stopBackend(backend, 500);
  });
  afterEach(() => {
    delete shellWindow.korvaneShell;
    resetAccessToken();
  });

  it('is refused without the shell bridge and let in with the token it hands over', async () => {
    expect((await fetch(`${base}/api/v1/connections`)).status).toBe(401);
    shellWindow.korvaneShell = { accessToken: () => Promise.resolve(backend.token) };
    expect((await fetch(`${base}/api/v1/connections`)).status).toBe(200);
    expect(accessToken()).toBe(backend.token);
  });

  it('asks the bridge again while it has no token yet', async () => {
    let answer = '';
    shellWindow.korvaneShell = { accessToken: () => Promise.resolve(answer) };
    expect((await fetch(`${base}/api/v1/storage/preferences`)).status).toBe(401);
    answer = backend.token;
    expect((await fetch(`${base}/api/v1/storage/preferences`)).status).toBe(200);
  });

  it('puts the token into URLs that cannot carry headers', async () => {
    shellWindow.korvaneShell = { accessToken: () => Promise.resolve(backend.token) };
    await loadAccessToken();
    delete shellWindow.korvaneShell; // from here on only the URL carries it
    const url = withAccessToken(`${base}/api/v1/connections?x=1`);
    expect(url).toBe(`${base}/api/v1/connections?x=1&token=${backend.token}`);
    expect((await fetch(url)).status).toBe(200);
    expect(withAccessToken('https://example.com/api/v1/x')).toBe('https://example.com/api/v1/x');
  });

  it.each([
    ['/api/v1/health', true],
    ['/dav/', true],
    ['/assets/app.js', false],
    ['http://localhost:8899/api/v1/blob/preview?ref=a', true],
    ['http://127.0.0.1:8899/api/agent/sessions', true],
    ['https://localhost:8899/api/v1/x', false],
    ['https://model.example/api/v1/chat', false],
    ['not a url', false],
  ])('%s goes to the backend: %s', (url, expected) => {
    expect(isBackendUrl(url)).toBe(expected);
  });
});
