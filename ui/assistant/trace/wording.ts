import { translateIn, type Locale } from '../../i18n';

const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

/** Whether a text is the fixed text of a key in either language (traces outlive a switch). */
export function isTextOf(text: string | undefined, key: string): boolean {
  if (text === undefined) return false;
  return LOCALES.some((locale) => translateIn(locale, key) === text);
}

/**
 * A text the page writes into a run's trace. It is kept in the language the server writes its own
 * agent texts in, and worded for the language in use only when shown (`displayServerText`), so
 * that a trace already on screen follows a language switch.
 */
export function traceWords(key: string, values?: Record<string, unknown>): string {
  return translateIn('zh-CN', key, values);
}
