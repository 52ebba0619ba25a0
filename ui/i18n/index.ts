import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { resources } from './resources';

export const LOCALE_STORAGE_KEY = 'dravik-locale';
export type Locale = 'zh' | 'en';

/** The stored choice wins; otherwise Chinese for any `zh` variant of the platform language. */
export function detectLocale(stored: string | null, platformLanguage: string | undefined): Locale {
  if (stored === 'zh' || stored === 'en') return stored;
  return platformLanguage?.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

function storedLocale(): string | null {
  try {
    return globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

void i18n.use(initReactI18next).init({
  resources,
  lng: detectLocale(storedLocale(), globalThis.navigator?.language),
  fallbackLng: 'en',
  interpolation: { escapeValue: false },
  returnNull: false,
  showSupportNotice: false,
});

export { i18n };
