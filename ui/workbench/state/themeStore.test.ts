import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { normaliseTheme, THEME_STORAGE_KEY, type ThemeId } from './theme';
import { startTestServer, type TestServer } from './realServer';
import { useThemeStore } from './themeStore';

const root = () => document.documentElement;
const shown = () => ({
  theme: root().getAttribute('data-theme'),
  appearance: root().getAttribute('data-appearance'),
  dark: root().classList.contains('dark'),
});

describe('theme normalisation', () => {
  it.each([
    ['dark', 'dark-gold'],
    ['graphite', 'macos-graphite'],
    ['light', 'light'],
    ['dark-gold', 'dark-gold'],
    ['macos-graphite', 'macos-graphite'],
    ['solarized', 'dark-gold'],
    [undefined, 'dark-gold'],
    [null, 'dark-gold'],
    [42, 'dark-gold'],
  ])('%j → %s', (value, expected) => {
    expect(normaliseTheme(value)).toBe(expected);
  });
});

describe('theme store against the backend preferences', () => {
  let server: TestServer;
  let gets: { localAtRequest: string | null; shownAtRequest: string | null }[];

  beforeAll(async () => {
    server = await startTestServer({ sampleData: false });
  }, 60_000);

  afterAll(async () => {
    await server.stop();
  });

  beforeEach(() => {
    localStorage.clear();
    gets = [];
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    // Notes what the page had applied at the moment it asked the backend.
    vi.stubGlobal('fetch', ((input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input instanceof Request ? input.url : input);
      if (url.endsWith('/api/v1/storage/preferences') && (init?.method ?? 'GET') === 'GET')
        gets.push({ localAtRequest: localStorage.getItem(THEME_STORAGE_KEY), shownAtRequest: shown().theme });
      return server.fetch(input, init);
    }) as typeof fetch);
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const putTheme = async (theme: string | null) => {
    const body = theme === null ? { theme: '' } : { theme };
    await server.fetch('/api/v1/storage/preferences', {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  };

  const backendTheme = async () => {
    const answer = (await (await server.fetch('/api/v1/storage/preferences')).json()) as {
      data: Record<string, unknown>;
    };
    return answer.data.theme;
  };

  it('setTheme stores locally, applies, then writes the backend preference', async () => {
    const cases: [ThemeId, string, boolean][] = [
      ['light', 'light', false],
      ['macos-graphite', 'dark', true],
      ['dark-gold', 'dark', true],
    ];
    for (const [theme, appearance, dark] of cases) {
      useThemeStore.getState().setTheme(theme);
      expect(useThemeStore.getState().theme).toBe(theme);
      expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(theme);
      expect(shown()).toEqual({ theme, appearance, dark });
      await vi.waitFor(async () => expect(await backendTheme()).toBe(theme));
    }
  });

  it.each([
    ['macos-graphite', 'light'],
    ['dark-gold', 'light'],
    ['light', 'dark-gold'],
  ] as const)('toggleTheme from %s gives %s', async (from, to) => {
    useThemeStore.setState({ theme: from });
    useThemeStore.getState().toggleTheme();
    expect(useThemeStore.getState().theme).toBe(to);
    // The preference write is not awaited by the store; let it land so it cannot overwrite
    // what the next case puts into the backend.
    await vi.waitFor(async () => expect(await backendTheme()).toBe(to));
  });

  it.each([
    // local value, backend value, theme in force before the answer, after it
    ['light', 'macos-graphite', 'light', 'macos-graphite'],
    ['graphite', 'light', 'macos-graphite', 'light'],
    [null, 'light', 'dark-gold', 'light'],
    // A backend without a theme switches a local light theme to dark gold.
    ['light', null, 'light', 'dark-gold'],
    ['light', 'sepia', 'light', 'dark-gold'],
  ])('local %j, backend %j: %s first, then %s', async (local, remote, first, final) => {
    if (local !== null) localStorage.setItem(THEME_STORAGE_KEY, local);
    await putTheme(remote);
    await useThemeStore.getState().loadPreferences();
    expect(gets).toEqual([{ localAtRequest: local, shownAtRequest: first }]);
    expect(useThemeStore.getState().theme).toBe(final);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(final);
    expect(shown().theme).toBe(final);
  });

  it('a failed preference request keeps the local theme as stored', async () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'graphite');
    vi.stubGlobal('fetch', (() => Promise.reject(new TypeError('Failed to fetch'))) as typeof fetch);
    await useThemeStore.getState().loadPreferences();
    expect(useThemeStore.getState().theme).toBe('macos-graphite');
    // The legacy name stays until a change or a successful load rewrites it.
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('graphite');
    useThemeStore.getState().setTheme('light');
    expect(useThemeStore.getState().theme).toBe('light');
  });
});
