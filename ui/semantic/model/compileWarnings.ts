import { readServerLogLine, type ServerLogLine } from './serverLog';

const CODE = /^compile\.[A-Za-z]+$/;

function readCompileLines(answer: unknown, lines: string, texts: string): ServerLogLine[] {
  if (typeof answer !== 'object' || answer === null) return [];
  const a = answer as Record<string, unknown>;
  const coded = a[lines];
  const plain = a[texts];
  if (Array.isArray(coded))
    return coded.map((line) => {
      const read = readServerLogLine(line);
      const code = typeof line === 'object' && line !== null ? (line as { code?: unknown }).code : '';
      return { ...read, code: typeof code === 'string' && CODE.test(code) ? code : '' };
    });
  if (Array.isArray(a.results)) return a.results.flatMap((r) => readCompileLines(r, lines, texts));
  if (Array.isArray(plain))
    return plain
      .filter((w): w is string => typeof w === 'string' && w !== '')
      .map((message) => ({ code: '', params: {}, message }));
  return [];
}

/**
 * The warnings of a compile or a publish answer (or of each package of a compile of several):
 * the coded lines where the server sends them, else its plain texts.
 */
export function readCompileWarnings(answer: unknown): ServerLogLine[] {
  if (typeof answer !== 'object' || answer === null) return [];
  const a = answer as Record<string, unknown>;
  if (Array.isArray(a.results)) return a.results.flatMap(readCompileWarnings);
  return readCompileLines(answer, 'warningLines', 'warnings');
}

/**
 * The errors of a compile or a publish answer, the same way: coded lines, else the plain texts
 * (a publish whose warehouse could not be opened has only those).
 */
export function readCompileErrors(answer: unknown): ServerLogLine[] {
  return readCompileLines(answer, 'errorLines', 'errors');
}

/** A warning in the page's language: `t` is the semanticCompile namespace's translator. */
export function compileWarningText(
  line: ServerLogLine,
  t: (key: string, options: Record<string, unknown>) => string,
): string {
  if (!line.code) return line.message;
  return t(line.code, { ...line.params, defaultValue: line.message });
}
