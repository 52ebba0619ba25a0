// Pure helpers of the file-information view and the AI-workspace viewer.

/** Two decimals in powers of 1024; "-" when the size is not known. */
export function formatFileSize(size: number | null | undefined): string {
  if (size === null || size === undefined || !Number.isFinite(size)) return '-';
  if (size === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = size;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(2)} ${units[unit]}`;
}

/** The root without a trailing "/", then "/" and the relative path when there is one. */
export function fullPath(rootPath: string, relativePath: string): string {
  const root = rootPath.replace(/\/+$/, '');
  return relativePath ? `${root}/${relativePath.replace(/^\/+/, '')}` : root;
}

export function formatTimestamp(value: unknown): string {
  if (value === null || value === undefined || value === '') return '-';
  const date = new Date(typeof value === 'number' ? value : String(value));
  return Number.isNaN(date.getTime()) ? '-' : date.toLocaleString();
}

export interface CsvTable {
  header: string[];
  rows: string[][];
}

function splitCsvLine(line: string, lineNumber: number): string[] {
  const fields: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i += 1) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') {
      fields.push(field.trim());
      field = '';
    } else field += ch;
  }
  if (quoted) throw new Error(`unterminated quoted field on line ${lineNumber}`);
  fields.push(field.trim());
  return fields;
}

/**
 * Lines split at line breaks (blank ones dropped), fields at commas outside double quotes; the
 * first line is the header. Null for a file with no lines.
 */
export function parseCsv(text: string): CsvTable | null {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines.length === 0) return null;
  const [first, ...rest] = lines.map((l, i) => splitCsvLine(l, i + 1));
  return { header: first ?? [], rows: rest };
}

export type JsonTokenKind = 'key' | 'string' | 'number' | 'boolean' | 'null' | 'punctuation' | 'space';

export interface JsonToken {
  kind: JsonTokenKind;
  text: string;
}

const JSON_TOKEN =
  /("(?:\\.|[^"\\])*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],:])|(\s+)/g;

/** Pretty-printed lines of coloured tokens; throws on text that is not JSON. */
export function jsonLines(text: string): JsonToken[][] {
  const pretty = JSON.stringify(JSON.parse(text), null, 2);
  return pretty.split('\n').map((line) => {
    const tokens: JsonToken[] = [];
    for (const m of line.matchAll(JSON_TOKEN)) {
      if (m[1] !== undefined) {
        tokens.push({ kind: m[2] ? 'key' : 'string', text: m[1] });
        if (m[2]) tokens.push({ kind: 'punctuation', text: m[2] });
      } else if (m[3] !== undefined) tokens.push({ kind: 'number', text: m[3] });
      else if (m[4] !== undefined) tokens.push({ kind: 'boolean', text: m[4] });
      else if (m[5] !== undefined) tokens.push({ kind: 'null', text: m[5] });
      else if (m[6] !== undefined) tokens.push({ kind: 'punctuation', text: m[6] });
      else tokens.push({ kind: 'space', text: m[0] });
    }
    return tokens;
  });
}
