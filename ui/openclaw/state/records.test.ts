import { describe, expect, it } from 'vitest';
import {
  alternateBaseUrl,
  badgeTone,
  cliReadiness,
  defaultInstallation,
  readCheck,
  readConnection,
  readInstallation,
} from './records';

describe('status records', () => {
  it('lays a received check over the default field by field', () => {
    expect(readCheck({ state: 'healthy', detail: 'ok', checkedAt: 5 })).toEqual({
      state: 'healthy',
      detail: 'ok',
      checkedAt: 5,
    });
    expect(readCheck({ state: 'sideways', detail: '  ', checkedAt: 'soon' })).toEqual({
      state: 'unknown',
      detail: 'Not checked yet.',
      checkedAt: 0,
    });
    expect(readCheck(null).state).toBe('unknown');
  });

  it('keeps the defaults for fields of the wrong type', () => {
    const r = readInstallation({
      supported: 'yes',
      platform: 'linux',
      cli: { state: 'missing', detail: 'not found', checkedAt: 3 },
      configuredBaseUrl: 42,
      pluginArchive: '/opt/korvane/plugin.tgz',
      installCommand: 'openclaw plugins install x',
      cliInstallGuides: { brew: 7 },
    });
    const d = defaultInstallation();
    expect(r.supported).toBe(false);
    expect(r.platform).toBe('unknown');
    expect(r.cli.state).toBe('missing');
    expect(r.plugin).toEqual(d.plugin);
    expect(r.configuredBaseUrl).toBeNull();
    expect(r.pluginArchive).toBe('/opt/korvane/plugin.tgz');
    // The commands that default to the install command follow the one received.
    expect(r.reinstallCommand).toBe('openclaw plugins install x');
    expect(r.manualPluginInstallCommand).toBe('openclaw plugins install x');
    expect(r.cliInstallGuides.brew).toBe('brew install --cask openclaw');
    expect(readInstallation('garbage')).toEqual(d);
    expect(readConnection({ gateway: { state: 'unreachable' } }).gateway.state).toBe('unreachable');
  });

  it('derives the quick-action readiness from the command-line check', () => {
    expect(cliReadiness({ state: 'healthy', detail: '', checkedAt: 0 })).toBe('unknown');
    expect(cliReadiness({ state: 'healthy', detail: '', checkedAt: 1 })).toBe('ready');
    expect(cliReadiness({ state: 'error', detail: '', checkedAt: 1 })).toBe('missing');
  });

  it('colours the badges by state', () => {
    expect(badgeTone('ready')).toBe('accent');
    expect(badgeTone('enabled')).toBe('success');
    expect(badgeTone('installed')).toBe('warning');
    expect(badgeTone('unreachable')).toBe('danger');
    expect(badgeTone('unsupported')).toBe('neutral');
    expect(alternateBaseUrl('http://127.0.0.1:8899')).toBe('http://localhost:8899');
  });
});
