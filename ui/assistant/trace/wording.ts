import { translateIn, type Locale } from '../../i18n';

const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

/** Whether a text is the fixed text of a key in either language (traces outlive a switch). */
export function isTextOf(text: string | undefined, key: string): boolean {
  if (text === undefined) return false;
  return LOCALES.some((locale) => translateIn(locale, key) === text);
}
