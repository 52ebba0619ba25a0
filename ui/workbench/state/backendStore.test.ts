import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { healthRetry, useBackendStore } from './backendStore';

function healthResponse(status: number): Response {
  const body =
    status === 200 ? { success: true, data: { status: 'UP', version: '1.2.2' } } : { success: false };
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

/** A fetch that fails (503, or refused when `refused`) `failures` times, then answers. */
function startingBackend(failures: number, refused = false) {
  const calls: number[] = [];
  const fetch = vi.fn(async () => {
    calls.push(Date.now());
    if (calls.length <= failures) {
      if (refused) throw new TypeError('Failed to fetch');
      return healthResponse(503);
    }
    return healthResponse(200);
  });
  vi.stubGlobal('fetch', fetch);
  return calls;
}

type ShellStub = {
  restart: ReturnType<typeof vi.fn>;
  backendState: () => Promise<string>;
  onBackendStopped: (callback: (event: { status: string; lastOutput: string[] }) => void) => void;
  stop: (status: string) => void;
};

function installShell(initialState = 'running'): ShellStub {
  let listener: ((event: { status: string; lastOutput: string[] }) => void) | null = null;
  const shell: ShellStub = {
    restart: vi.fn(async () => undefined),
    backendState: async () => initialState,
    onBackendStopped: (callback) => {
      listener = callback;
    },
    stop: (status) => listener?.({ status, lastOutput: [] }),
  };
  Object.defineProperty(window, 'korvaneShell', { value: shell, configurable: true });
  return shell;
}

const saved = { ...healthRetry };

beforeEach(() => {
  vi.useFakeTimers();
  useBackendStore.setState({ backend: { phase: 'connecting' } });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  Object.assign(healthRetry, saved);
  delete (window as Window & { korvaneShell?: unknown }).korvaneShell;
});

describe('backend health', () => {
  it.each([
    ['unhealthy answers', false],
    ['refused connections', true],
  ])('retries %s with growing pauses and stays connecting until the first answer', async (_name, refused) => {
    const calls = startingBackend(5, refused);
    const done = useBackendStore.getState().checkHealth();
    await vi.runAllTimersAsync();
    await done;
    expect(useBackendStore.getState().backend).toEqual({ phase: 'up', version: '1.2.2' });
    const pauses = calls.slice(1).map((t, i) => t - (calls[i] ?? 0));
    expect(pauses).toEqual([250, 500, 1000, 2000, 4000]);
  });

  it('caps the pause and reports the backend unreachable only when it stays so', async () => {
    healthRetry.reportAfterMs = 10000;
    startingBackend(Number.POSITIVE_INFINITY, true);
    void useBackendStore.getState().checkHealth();
    await vi.advanceTimersByTimeAsync(9000);
    expect(useBackendStore.getState().backend.phase).toBe('connecting');
    await vi.advanceTimersByTimeAsync(6000);
    expect(useBackendStore.getState().backend).toEqual({ phase: 'down', message: 'Failed to fetch' });
    const before = vi.mocked(fetch).mock.calls.length;
    await vi.advanceTimersByTimeAsync(20000);
    expect(vi.mocked(fetch).mock.calls.length - before).toBe(4);
  });

  it('a new check replaces the running one', async () => {
    const calls = startingBackend(2);
    void useBackendStore.getState().checkHealth();
    await vi.advanceTimersByTimeAsync(100);
    const second = useBackendStore.getState().checkHealth();
    await vi.runAllTimersAsync();
    await second;
    expect(useBackendStore.getState().backend.phase).toBe('up');
    expect(calls.length).toBe(3);
  });
});

describe('the desktop shell’s backend', () => {
  it('a stopped backend is shown as stopped and a late health answer does not hide it', async () => {
    const shell = installShell();
    startingBackend(1);
    const unsubscribe = useBackendStore.getState().followShell();
    const check = useBackendStore.getState().checkHealth();
    shell.stop('killed by signal 9 (SIGKILL)');
    await vi.runAllTimersAsync();
    await check;
    expect(useBackendStore.getState().backend).toEqual({
      phase: 'stopped',
      status: 'killed by signal 9 (SIGKILL)',
    });
    unsubscribe();
  });

  it('a backend that ended before the page subscribed is stopped too', async () => {
    installShell('stopped');
    useBackendStore.getState().followShell();
    await vi.runAllTimersAsync();
    expect(useBackendStore.getState().backend.phase).toBe('stopped');
  });

  it('restarting asks the shell', async () => {
    const shell = installShell();
    await useBackendStore.getState().restartApplication();
    expect(shell.restart).toHaveBeenCalledOnce();
  });

  it('in a plain browser there is nothing to follow', () => {
    const unsubscribe = useBackendStore.getState().followShell();
    expect(useBackendStore.getState().backend.phase).toBe('connecting');
    unsubscribe();
  });
});
