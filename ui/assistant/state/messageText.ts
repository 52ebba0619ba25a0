import { translate, translateIn, type Locale } from '../../i18n';

/**
 * What a text the page writes into a conversation says, kept beside the worded text: the
 * catalogue key, its values (texts from outside as they came, texts of the catalogue as codes of
 * their own) and the marks around it. A message is then worded in the language in use when shown,
 * so it follows a language switch; the worded text stays in the message for everything that
 * reads it as it is (copying, matching against the server's copy, older pages).
 */
export interface MessageText {
  key: string;
  values?: Record<string, MessageTextValue>;
  /** Kept as written before the text (a mark such as "✅ ", or Markdown emphasis). */
  prefix?: string;
  /** Kept as written after the text. */
  suffix?: string;
}

export type MessageTextValue = string | number | MessageText;

const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

export function isMessageText(value: unknown): value is MessageText {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Partial<MessageText>;
  if (typeof v.key !== 'string' || v.key === '') return false;
  if (v.prefix !== undefined && typeof v.prefix !== 'string') return false;
  if (v.suffix !== undefined && typeof v.suffix !== 'string') return false;
  if (v.values === undefined) return true;
  if (typeof v.values !== 'object' || v.values === null) return false;
  return Object.values(v.values).every(
    (x) => typeof x === 'string' || typeof x === 'number' || isMessageText(x),
  );
}

type Wording = (key: string, values?: Record<string, unknown>) => string;

function wordWith(text: MessageText, word: Wording): string {
  const values = text.values
    ? Object.fromEntries(
        Object.entries(text.values).map(([name, v]) => [name, typeof v === 'object' ? wordWith(v, word) : v]),
      )
    : undefined;
  return `${text.prefix ?? ''}${word(text.key, values)}${text.suffix ?? ''}`;
}

/** The text in the language in use. */
export function wordMessageText(text: MessageText): string {
  return wordWith(text, translate);
}

export function wordMessageTextIn(locale: Locale, text: MessageText): string {
  return wordWith(text, (key, values) => translateIn(locale, key, values));
}

/** A code and the text it words to now, ready to be spread into a message. */
export function coded(text: MessageText): { content: string; contentText: MessageText } {
  return { content: wordMessageText(text), contentText: text };
}

/**
 * Where in a stored text its code still stands: all of it, its first lines (the run appends
 * notes on lines of their own) or its last lines (a note after a partly streamed answer). A text
 * that another writer replaced (the server's copy of the message, a later state of the run) is no
 * longer the code's, and shows as stored.
 */
function codedRange(stored: string, code: MessageText): [number, number] | undefined {
  for (const locale of LOCALES) {
    const worded = wordMessageTextIn(locale, code);
    if (stored === worded) return [0, stored.length];
    if (worded === '') continue;
    if (stored.startsWith(`${worded}\n`)) return [0, worded.length];
    if (stored.endsWith(`\n${worded}`)) return [stored.length - worded.length, stored.length];
  }
  return undefined;
}

/** The code, when it still stands for the stored text; for writers that keep the code along. */
export function codeFor(stored: string, code: unknown): MessageText | undefined {
  return isMessageText(code) && codedRange(stored, code) !== undefined ? code : undefined;
}

/**
 * A stored text as shown: its coded part worded in the language in use, the rest (and a text
 * without a code, as conversations kept before codes were) passed through `rest`.
 */
export function shownMessageText(
  stored: string,
  code: unknown,
  rest: (text: string) => string = (text) => text,
): string {
  if (!isMessageText(code)) return rest(stored);
  const range = codedRange(stored, code);
  if (range === undefined) return rest(stored);
  const [from, to] = range;
  const head = stored.slice(0, from);
  const tail = stored.slice(to);
  return (head ? rest(head) : '') + wordMessageText(code) + (tail ? rest(tail) : '');
}
