import { isRaw, text } from './document';

/**
 * A progress line of the semantic build (draft generation, enhancement batches) as the server
 * sends it: a code with its values, and the English text for anything the catalogue lacks.
 */
export interface ServerLogLine {
  code: string;
  params: Record<string, string | number>;
  message: string;
}

const CODE = /^(draft|enhance)\.[A-Za-z]+$/;

/** Reads a line; a plain text (or an unknown code) is kept as its message. */
export function readServerLogLine(v: unknown, fallbackMessage = ''): ServerLogLine {
  if (!isRaw(v)) return { code: '', params: {}, message: text(v) || fallbackMessage };
  const params: Record<string, string | number> = {};
  if (isRaw(v.params))
    for (const [k, p] of Object.entries(v.params))
      if (typeof p === 'number' || typeof p === 'string') params[k] = p;
  const code = text(v.code);
  return { code: CODE.test(code) ? code : '', params, message: text(v.message) || fallbackMessage };
}

/** The line in the page's language: `t` is the semantic namespace's translator. */
export function serverLogText(
  line: ServerLogLine,
  t: (key: string, options: Record<string, unknown>) => string,
): string {
  if (!line.code) return line.message;
  return t(`serverLog.${line.code}`, { ...line.params, defaultValue: line.message });
}
