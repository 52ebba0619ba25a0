export type ThemeId = 'light' | 'dark-gold' | 'macos-graphite';

export const THEME_STORAGE_KEY = 'dravik-theme';
export const DEFAULT_THEME: ThemeId = 'dark-gold';

export function normaliseTheme(value: unknown): ThemeId {
  if (value === 'dark') return 'dark-gold';
  if (value === 'graphite') return 'macos-graphite';
  if (value === 'light' || value === 'dark-gold' || value === 'macos-graphite') return value;
  return DEFAULT_THEME;
}

/** Puts the theme on the document root, where the style sheet keys every colour. */
export function applyThemeAttributes(theme: ThemeId, root: HTMLElement = document.documentElement): void {
  const appearance = theme === 'light' ? 'light' : 'dark';
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-appearance', appearance);
  root.classList.toggle('dark', appearance === 'dark');
}

export function storedTheme(): ThemeId {
  try {
    return normaliseTheme(globalThis.localStorage?.getItem(THEME_STORAGE_KEY) ?? 'dark');
  } catch {
    return DEFAULT_THEME;
  }
}
