import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({
  installation: vi.fn(),
  connection: vi.fn(),
  install: vi.fn(),
  uninstall: vi.fn(),
}));
vi.mock('../api/openclawDesktop', () => ({ openclawDesktopApi: api }));

import {
  CONNECTION_STORAGE_KEY,
  INSTALLATION_STORAGE_KEY,
  useOpenClawSettingsStore,
} from './openclawSettingsStore';
import { defaultConnection, defaultInstallation, readInstallation } from './records';

const healthy = readInstallation({
  cli: { state: 'healthy', detail: 'OpenClaw CLI 2026.3.1', checkedAt: 10 },
  plugin: { state: 'enabled', detail: 'ok', checkedAt: 10 },
});

describe('the OpenClaw settings store', () => {
  beforeEach(() => {
    localStorage.clear();
    Object.values(api).forEach((f) => f.mockReset());
    useOpenClawSettingsStore.setState({
      installation: defaultInstallation(),
      connection: defaultConnection(),
      hasResults: false,
      busy: null,
      bootstrapping: false,
      outcome: null,
    });
  });

  it('shows the records of the last visit at once and ignores unreadable ones', () => {
    localStorage.setItem(INSTALLATION_STORAGE_KEY, JSON.stringify(healthy));
    localStorage.setItem(CONNECTION_STORAGE_KEY, '{not json');
    useOpenClawSettingsStore.getState().loadCached();
    const s = useOpenClawSettingsStore.getState();
    expect(s.hasResults).toBe(true);
    expect(s.installation.plugin.state).toBe('enabled');
    expect(s.connection).toEqual(defaultConnection());
  });

  it('keeps the shown and stored records when a check fails, and says why', async () => {
    localStorage.setItem(INSTALLATION_STORAGE_KEY, JSON.stringify(healthy));
    useOpenClawSettingsStore.getState().loadCached();
    api.installation.mockRejectedValue(new Error('502 Bad Gateway'));
    api.connection.mockResolvedValue(defaultConnection());
    await useOpenClawSettingsStore.getState().refresh(true);
    const s = useOpenClawSettingsStore.getState();
    expect(s.installation.plugin.state).toBe('enabled');
    expect(s.outcome).toEqual({ kind: 'error', key: 'refreshFailed', message: '502 Bad Gateway' });
    expect(s.busy).toBeNull();
    expect(JSON.parse(localStorage.getItem(INSTALLATION_STORAGE_KEY) ?? '{}').plugin.state).toBe('enabled');
  });

  it('installs, reads the connection again and keeps both', async () => {
    api.install.mockResolvedValue(healthy);
    api.connection.mockResolvedValue({
      ...defaultConnection(),
      connection: { state: 'healthy', detail: 'ok', checkedAt: 11 },
    });
    await useOpenClawSettingsStore.getState().install(true);
    expect(api.install).toHaveBeenCalledWith(true);
    const s = useOpenClawSettingsStore.getState();
    expect(s.outcome).toEqual({ kind: 'success', key: 'reinstalled' });
    expect(s.connection.connection.state).toBe('healthy');
    expect(localStorage.getItem(CONNECTION_STORAGE_KEY)).toContain('"healthy"');
  });

  it('reports a failed uninstall with the bridge’s words, else its own', async () => {
    api.uninstall.mockRejectedValueOnce(new Error('openclaw plugins uninstall failed (exit status 1)'));
    await useOpenClawSettingsStore.getState().uninstall();
    expect(useOpenClawSettingsStore.getState().outcome).toEqual({
      kind: 'error',
      key: 'uninstallFailed',
      message: 'openclaw plugins uninstall failed (exit status 1)',
    });
    api.uninstall.mockRejectedValueOnce(new Error(''));
    await useOpenClawSettingsStore.getState().uninstall();
    expect(useOpenClawSettingsStore.getState().outcome).toEqual({
      kind: 'error',
      key: 'uninstallFailed',
      message: undefined,
    });
  });
});
