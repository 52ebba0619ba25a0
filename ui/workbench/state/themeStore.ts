import { create } from 'zustand';
import { getApiClient } from '../../api/client';
import { applyThemeAttributes, normaliseTheme, storedTheme, THEME_STORAGE_KEY, type ThemeId } from './theme';

export type Appearance = 'light' | 'dark';

/** The themes in menu order, with the catalogue keys of their labels and their preview swatches. */
export const THEMES: readonly {
  id: ThemeId;
  appearance: Appearance;
  labelKey: string;
  descriptionKey: string;
  swatches: readonly [string, string, string];
}[] = [
  {
    id: 'light',
    appearance: 'light',
    labelKey: 'titleBar.themeDefault',
    descriptionKey: 'titleBar.themeDefaultDesc',
    swatches: ['#FFFFFF', '#3B82F6', '#8B5CF6'],
  },
  {
    id: 'dark-gold',
    appearance: 'dark',
    labelKey: 'titleBar.themeDarkGold',
    descriptionKey: 'titleBar.themeDarkGoldDesc',
    swatches: ['#12100D', '#D4A84F', '#F1D07D'],
  },
  {
    id: 'macos-graphite',
    appearance: 'dark',
    labelKey: 'titleBar.themeMacosGraphite',
    descriptionKey: 'titleBar.themeMacosGraphiteDesc',
    swatches: ['#2C2C2E', '#0A84FF', '#8E8E93'],
  },
];

export function themeAppearance(theme: ThemeId): Appearance {
  return theme === 'light' ? 'light' : 'dark';
}

/** The preference endpoint the store talks to; tests hand in their own. */
export interface PreferencesPort {
  getPreferences: () => Promise<Record<string, unknown>>;
  setPreferences: (preferences: Record<string, unknown>) => Promise<unknown>;
}

let preferences: PreferencesPort = {
  getPreferences: () => getApiClient().getPreferences<Record<string, unknown>>(),
  setPreferences: (p) => getApiClient().setPreferences(p),
};

export function setPreferencesPort(port: PreferencesPort): void {
  preferences = port;
}

function writeLocal(theme: string): void {
  try {
    globalThis.localStorage?.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Without storage the theme lasts for this page; the backend preference still carries it.
  }
}

function readLocal(): string | null {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function apply(theme: ThemeId): void {
  if (typeof document !== 'undefined') applyThemeAttributes(theme);
}

interface ThemeState {
  theme: ThemeId;
  setTheme: (id: ThemeId) => void;
  toggleTheme: () => void;
  loadPreferences: () => Promise<void>;
}

export const useThemeStore = create<ThemeState>((set, get) => ({
  theme: storedTheme(),
  setTheme: (id) => {
    writeLocal(id);
    apply(id);
    set({ theme: id });
    preferences.setPreferences({ theme: id }).catch((error: unknown) => {
      console.warn('Failed to store the theme preference:', error);
    });
  },
  toggleTheme: () => get().setTheme(get().theme === 'light' ? 'dark-gold' : 'light'),
  loadPreferences: async () => {
    // The local value stays as written (a legacy `graphite` included) until the backend answers.
    const local = normaliseTheme(readLocal() ?? 'dark');
    apply(local);
    set({ theme: local });
    let remote: Record<string, unknown>;
    try {
      remote = (await preferences.getPreferences()) ?? {};
    } catch (error) {
      console.warn('Failed to load preferences:', error);
      return;
    }
    const theme = normaliseTheme(remote.theme);
    set({ theme });
    writeLocal(theme);
    apply(theme);
  },
}));

/** For views that draw in code (the SQL editor among them): current appearance and its changes. */
export function currentAppearance(): Appearance {
  return themeAppearance(useThemeStore.getState().theme);
}

export function subscribeTheme(listener: (theme: ThemeId, appearance: Appearance) => void): () => void {
  return useThemeStore.subscribe((state, previous) => {
    if (state.theme !== previous.theme) listener(state.theme, themeAppearance(state.theme));
  });
}
