import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { ShellUpdater, UpdateDownloadEvent, UpdateOffer } from '../../backend/desktopShell';
import {
  checkForUpdate,
  downloadAndInstall,
  followShellUpdates,
  resetUpdateControllerForTests,
  UP_TO_DATE_MS,
} from './updateController';
import { describeUpdateError, IGNORED_VERSION_KEY, useUpdateCheckerStore } from './updateCheckerStore';

const offer = (version: string): UpdateOffer => ({
  version,
  currentVersion: '1.2.2',
  date: '2026-12-01',
  body: 'Fixes',
  rawJson: {},
});

type ShellWindow = Window & { korvaneShell?: unknown };

function installShell(updater: Partial<ShellUpdater>) {
  (window as ShellWindow).korvaneShell = {
    restart: () => Promise.resolve(),
    updater: {
      check: () => Promise.resolve(null),
      downloadAndInstall: () => Promise.resolve(),
      state: () => Promise.resolve(null),
      onStateChanged: () => undefined,
      ...updater,
    },
  };
}

const state = () => useUpdateCheckerStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetUpdateControllerForTests();
  useUpdateCheckerStore.getState().reset();
});

afterEach(() => {
  delete (window as ShellWindow).korvaneShell;
  vi.useRealTimers();
});

describe('update checks', () => {
  it('does nothing outside the desktop shell', async () => {
    await checkForUpdate();
    await downloadAndInstall();
    expect(state().status).toBe('idle');
  });

  it('treats a skipped version as up to date for 4 s and shows a different one', async () => {
    vi.useFakeTimers();
    let offered = offer('1.3.0');
    installShell({ check: () => Promise.resolve(offered) });
    await checkForUpdate();
    expect(state()).toMatchObject({ status: 'available', newVersion: '1.3.0', releaseNotes: 'Fixes' });

    state().ignoreVersion();
    expect(localStorage.getItem(IGNORED_VERSION_KEY)).toBe('1.3.0');
    await checkForUpdate();
    expect(state().status).toBe('upToDate');
    vi.advanceTimersByTime(UP_TO_DATE_MS);
    expect(state().status).toBe('idle');

    offered = offer('1.3.1');
    await checkForUpdate();
    expect(state()).toMatchObject({ status: 'available', newVersion: '1.3.1' });
  });

  it('keeps the skipped version when a failure without an offer is skipped', () => {
    state().setAvailable('1.3.0');
    state().ignoreVersion();
    state().reset();
    state().setError('The update server answered with status 500', 'check');
    state().ignoreVersion();
    expect(state()).toMatchObject({ status: 'idle', ignoredVersion: '1.3.0', errorMessage: null });
    expect(localStorage.getItem(IGNORED_VERSION_KEY)).toBe('1.3.0');
  });

  it('names a failed check as a check failure', async () => {
    installShell({ check: () => Promise.reject(new Error('The update manifest is not a JSON object')) });
    await checkForUpdate();
    expect(state()).toMatchObject({
      status: 'error',
      errorKind: 'check',
      errorMessage: 'The update manifest is not a JSON object',
    });
  });
});

describe('download and install', () => {
  function shellWithEvents(events: UpdateDownloadEvent[], seen: number[]) {
    installShell({
      check: () => Promise.resolve(offer('1.3.0')),
      downloadAndInstall: (onEvent) => {
        for (const e of events) {
          onEvent(e);
          seen.push(state().downloadProgress);
        }
        return Promise.resolve();
      },
    });
  }

  it('caps progress at 99 until the download has finished', async () => {
    const seen: number[] = [];
    shellWithEvents(
      [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 99 } },
        { event: 'Progress', data: { chunkLength: 101 } },
        { event: 'Finished', data: {} },
      ],
      seen,
    );
    await downloadAndInstall();
    expect(seen).toEqual([0, 50, 99, 100]);
    expect(state().status).toBe('ready');
  });

  it('stays at 0 without an announced length', async () => {
    const seen: number[] = [];
    shellWithEvents(
      [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Finished', data: {} },
      ],
      seen,
    );
    await downloadAndInstall();
    expect(seen).toEqual([0, 0, 100]);
  });

  it('reports a refused package as a failed download and keeps checks from interrupting it', async () => {
    let refuse: (e: Error) => void = () => undefined;
    const check = vi.fn(() => Promise.resolve(offer('1.3.0')));
    installShell({
      check,
      downloadAndInstall: () => new Promise<void>((_, reject) => (refuse = reject)),
    });
    const running = downloadAndInstall();
    await vi.waitFor(() => expect(state().status).toBe('downloading'));
    await checkForUpdate();
    expect(state().status).toBe('downloading');
    expect(check).toHaveBeenCalledTimes(1);
    refuse(new Error("Update refused: The update's signature does not match the downloaded file"));
    await running;
    expect(state()).toMatchObject({ status: 'error', errorKind: 'download' });
  });

  it('reports an offer that went away', async () => {
    installShell({ check: () => Promise.resolve(null) });
    await downloadAndInstall();
    expect(state()).toMatchObject({ status: 'error', errorKind: 'check' });
  });
});

describe('shell failures in the page language', () => {
  const coded = (message: string, code: string, params: Record<string, unknown>) =>
    Object.assign(new Error(message), { code, params });

  afterEach(() => setLocale('zh-CN'));

  it('words coded download, check and scheduled-check failures from the catalogue', async () => {
    await setLocale('zh-CN');
    installShell({
      check: () => Promise.resolve(offer('1.3.0')),
      downloadAndInstall: () =>
        Promise.reject(
          coded('Download failed: the download ended after 5 of 9 bytes', 'truncated', {
            received: 5,
            total: 9,
          }),
        ),
    });
    await downloadAndInstall();
    expect(state().errorMessage).toBe('下载失败：下载在 5 / 9 字节处中断');

    await setLocale('en-US');
    installShell({ check: () => Promise.reject(coded('x', 'feedNotHttps', {})) });
    await checkForUpdate();
    expect(state()).toMatchObject({
      errorKind: 'check',
      errorMessage: 'Update check failed: the update feed is not https',
    });

    state().reset();
    let notify: (s: Parameters<Parameters<ShellUpdater['onStateChanged']>[0]>[0]) => void = () => undefined;
    installShell({ onStateChanged: (callback) => (notify = callback) });
    followShellUpdates();
    await setLocale('zh-CN');
    notify({
      status: 'error',
      offer: null,
      progress: 0,
      error: 'Update check failed: the update server did not answer',
      errorCode: 'noAnswer',
      errorParams: {},
    });
    expect(state().errorMessage).toBe('检查更新失败：更新服务器没有响应');
  });

  it("keeps the shell's text for a failure without a known code", async () => {
    installShell({
      check: () => Promise.resolve(offer('1.3.0')),
      downloadAndInstall: () => Promise.reject(coded('Installer vanished', 'somethingNew', {})),
    });
    await downloadAndInstall();
    expect(state().errorMessage).toBe('Installer vanished');
  });
});

describe('describeUpdateError', () => {
  it.each([
    [new Error('outer', { cause: new Error('inner') }), 'outer: inner'],
    [new Error('same', { cause: new Error('same') }), 'same'],
    [new Error('alone', { cause: new Error('') }), 'alone'],
    ['plain text', 'plain text'],
    [{ code: 7 }, '{"code":7}'],
    [undefined, 'fallback'],
  ])('%s', (error, text) => {
    expect(describeUpdateError(error, 'fallback')).toBe(text);
  });

  it('falls back when the value cannot be written', () => {
    const cyclic: { self?: unknown } = {};
    cyclic.self = cyclic;
    expect(describeUpdateError(cyclic, 'fallback')).toBe('fallback');
  });
});
