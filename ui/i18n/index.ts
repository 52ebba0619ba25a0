import i18n from 'i18next';
import { useSyncExternalStore } from 'react';
import { initReactI18next } from 'react-i18next';
import { resources } from './resources';

export const LOCALE_STORAGE_KEY = 'dravik-locale';
export type Locale = 'zh-CN' | 'en-US';

/** The stored choice wins; otherwise Chinese for any `zh` variant of the platform language. */
export function detectLocale(stored: string | null, platformLanguage: string | undefined): Locale {
  if (stored === 'zh-CN' || stored === 'en-US') return stored;
  return platformLanguage?.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

export function nextLocale(current: string): Locale {
  return current === 'zh-CN' ? 'en-US' : 'zh-CN';
}

function storedLocale(): string | null {
  try {
    return globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

/** Without a window (tests, tools) the workbench speaks Chinese, as the page declares. */
export function startupLocale(): Locale {
  if (typeof window === 'undefined') return 'zh-CN';
  return detectLocale(storedLocale(), globalThis.navigator?.language);
}

void i18n.use(initReactI18next).init({
  resources,
  lng: startupLocale(),
  fallbackLng: 'en',
  // Filled values go into React text nodes, which escape them; escaping here would show entities.
  interpolation: { escapeValue: false },
  returnNull: false,
  showSupportNotice: false,
});

function markRoot(locale: Locale): void {
  if (typeof document !== 'undefined') document.documentElement.setAttribute('data-locale', locale);
}

markRoot(currentLocale());

export function currentLocale(): Locale {
  const lang = i18n.language;
  return lang === 'zh-CN' || lang === 'en-US' ? lang : startupLocale();
}

export async function setLocale(locale: Locale): Promise<void> {
  try {
    globalThis.localStorage?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // The choice then lasts for this page only.
  }
  await i18n.changeLanguage(locale);
  markRoot(locale);
}

/** Switches between the two languages and returns the new one. */
export async function toggleLocale(): Promise<Locale> {
  const next = nextLocale(currentLocale());
  await setLocale(next);
  return next;
}

// A grid page asks for the same few labels hundreds of times per render, and each lookup walks
// i18next's language and namespace resolution; texts without values are kept per language.
const plainTexts = new Map<string, string>();
i18n.on('languageChanged', () => plainTexts.clear());
i18n.store.on('added', () => plainTexts.clear());
i18n.store.on('removed', () => plainTexts.clear());

/** Looks a dotted key (`namespace.name`) up in the current language. */
export function translate(key: string, values?: Record<string, unknown>): string {
  if (values === undefined) {
    const cacheKey = `${i18n.language}\u0000${key}`;
    let text = plainTexts.get(cacheKey);
    if (text === undefined) {
      text = lookUp(key, {});
      plainTexts.set(cacheKey, text);
    }
    return text;
  }
  return lookUp(key, values);
}

function lookUp(key: string, values: Record<string, unknown>): string {
  const dot = key.indexOf('.');
  const namespaced = dot > 0 ? `${key.slice(0, dot)}:${key.slice(dot + 1)}` : key;
  return i18n.t(namespaced, values);
}

/** The text of a key in a given language, whatever language is in use. */
export function translateIn(locale: Locale, key: string, values?: Record<string, unknown>): string {
  const dot = key.indexOf('.');
  const namespaced = dot > 0 ? `${key.slice(0, dot)}:${key.slice(dot + 1)}` : key;
  return i18n.getFixedT(locale)(namespaced, values ?? {});
}

export { i18n };

// One listener for every view instead of one i18next subscription per component: a grid page
// holds hundreds of cells that each need the language.
const languageListeners = new Set<() => void>();
i18n.on('languageChanged', () => {
  for (const listener of languageListeners) listener();
});
function subscribeLanguage(listener: () => void): () => void {
  languageListeners.add(listener);
  return () => languageListeners.delete(listener);
}
const languageNow = () => i18n.language;

/** The language in use; the calling view renders again when it changes. */
export function useLanguage(): string {
  return useSyncExternalStore(subscribeLanguage, languageNow, languageNow);
}

/** `translate` for views: the calling view renders again when the language changes. */
export function useT(): (key: string, values?: Record<string, unknown>) => string {
  useLanguage();
  return translate;
}
