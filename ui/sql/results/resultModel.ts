import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { translate } from '../../i18n';

export type SortDirection = 'asc' | 'desc';

export interface SortState {
  column: string;
  direction: SortDirection;
}

export const PAGE_SIZE = 100;

function isMissing(value: unknown): boolean {
  return value === null || value === undefined;
}

/** Text form of any cell value: objects as JSON, the rest as their string. */
export function valueText(value: unknown): string {
  if (isMissing(value)) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// One collator for every sort: building one per comparison costs more than the comparison.
const zhCollator = new Intl.Collator('zh-CN', { numeric: true });
const defaultCollator = new Intl.Collator();

/**
 * Grid order: missing values after everything else when ascending (so before it when
 * descending), two numbers by value, anything else as text in the Chinese collation with digit
 * runs compared as numbers (item2 before item10).
 */
export function compareCells(a: unknown, b: unknown): number {
  const am = isMissing(a);
  const bm = isMissing(b);
  if (am || bm) return am === bm ? 0 : am ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0;
  return zhCollator.compare(valueText(a), valueText(b));
}

/*
 * Sort keys for the common texts: letters, digits, blanks and ASCII punctuation. Their order in the
 * zh-CN collation with numeric digit runs is simple enough to rebuild as plain text keys, which
 * compare many times faster than the collator: each character becomes its rank among those
 * characters as this collator itself orders them (case folded), a digit run becomes the digits'
 * rank, the run's length and the digits (so 9 < 10), and after the primary part the letters'
 * cases decide (lower before upper), as the collator's third level does. Texts with anything else
 * (Chinese, accents, runs with leading zeros) keep the collator; the two agree on every pair the
 * keys cover, so mixing them is one consistent order.
 */
const KEY_CHARS = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz';
// The rank of each character of KEY_CHARS, by character code; upper-case letters take the rank of
// their lower-case twin. -1 for every other character.
const RANK = (() => {
  const chars = [...new Set(KEY_CHARS)].sort((a, b) => zhCollator.compare(a, b));
  const ranks = new Int16Array(128).fill(-1);
  let rank = 0;
  for (const [i, c] of chars.entries()) {
    // Characters the collator finds equal share a rank.
    if (i > 0 && zhCollator.compare(chars[i - 1]!, c) !== 0) rank += 1;
    ranks[c.charCodeAt(0)] = 0x20 + rank;
  }
  for (let code = 65; code <= 90; code += 1) ranks[code] = ranks[code + 32]!;
  return ranks;
})();
const DIGIT_RANK = RANK[48]!;
const MAX_KEYED_LENGTH = 200;
const keyCodes = new Uint16Array(3 * MAX_KEYED_LENGTH + 2);
const caseCodes = new Uint16Array(MAX_KEYED_LENGTH);

/** The plain-text sort key of a text, or null when only the collator can order it. */
export function collationKey(text: string): string | null {
  const n = text.length;
  if (n > MAX_KEYED_LENGTH) return null;
  let p = 0;
  let c = 0;
  for (let i = 0; i < n; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 48 && code <= 57) {
      let end = i + 1;
      while (end < n && text.charCodeAt(end) >= 48 && text.charCodeAt(end) <= 57) end += 1;
      // Leading zeros make texts the collator finds equal; it decides those itself.
      if (code === 48 && end - i > 1) return null;
      keyCodes[p++] = DIGIT_RANK;
      keyCodes[p++] = 0x20 + end - i;
      for (let k = i; k < end; k += 1) keyCodes[p++] = text.charCodeAt(k);
      i = end - 1;
      continue;
    }
    const rank = code < 128 ? RANK[code]! : -1;
    if (rank < 0) return null;
    keyCodes[p++] = rank;
    if (code >= 65 && code <= 90) caseCodes[c++] = 0x31;
    else if (code >= 97 && code <= 122) caseCodes[c++] = 0x30;
  }
  // Below every rank, so a text that is a prefix of another still sorts first.
  keyCodes[p++] = 0;
  for (let k = 0; k < c; k += 1) keyCodes[p++] = caseCodes[k]!;
  return String.fromCharCode.apply(null, keyCodes.subarray(0, p) as unknown as number[]);
}

/** The compact table's order: nulls as in the grid, everything else as text in the default collation. */
export function compareCellsAsText(a: unknown, b: unknown): number {
  const am = isMissing(a);
  const bm = isMissing(b);
  if (am || bm) return am === bm ? 0 : am ? 1 : -1;
  return defaultCollator.compare(valueText(a), valueText(b));
}

/**
 * The order of a column's values: indexes into `values`, stable, with missing values last when
 * ascending (first when descending). A column of numbers only is sorted on a typed array, which
 * is many times faster than the general comparison; everything else goes through `compare`.
 */
export function sortOrder(
  values: readonly unknown[],
  direction: SortDirection,
  compare: (a: unknown, b: unknown) => number = compareCells,
): number[] {
  const n = values.length;
  const present: number[] = [];
  const missing: number[] = [];
  const grid = compare === compareCells;
  let allNumbers = grid;
  let allStrings = grid;
  for (let i = 0; i < n; i += 1) {
    const v = values[i];
    if (isMissing(v)) {
      missing.push(i);
      continue;
    }
    present.push(i);
    if (typeof v !== 'number') allNumbers = false;
    if (typeof v !== 'string') allStrings = false;
  }
  const sign = direction === 'asc' ? 1 : -1;
  if (allNumbers) {
    const keys = new Float64Array(n);
    for (const i of present) keys[i] = values[i] as number;
    present.sort((x, y) => sign * ((keys[x] as number) - (keys[y] as number)) || x - y);
  } else if (allStrings) {
    const texts = values as readonly string[];
    const keys: (string | null)[] = new Array<string | null>(n).fill(null);
    let allKeyed = true;
    for (const i of present) {
      const key = collationKey(texts[i] as string);
      keys[i] = key;
      if (key === null) allKeyed = false;
    }
    if (allKeyed) {
      const keyed = keys as readonly string[];
      if (direction === 'asc')
        present.sort((x, y) => (keyed[x]! < keyed[y]! ? -1 : keyed[x]! > keyed[y]! ? 1 : x - y));
      else present.sort((x, y) => (keyed[x]! > keyed[y]! ? -1 : keyed[x]! < keyed[y]! ? 1 : x - y));
      return direction === 'asc' ? present.concat(missing) : missing.concat(present);
    }
    present.sort((x, y) => {
      const kx = keys[x] ?? null;
      const ky = keys[y] ?? null;
      const order =
        kx !== null && ky !== null
          ? kx < ky
            ? -1
            : kx > ky
              ? 1
              : 0
          : zhCollator.compare(texts[x] as string, texts[y] as string);
      return sign * order || x - y;
    });
  } else {
    present.sort((x, y) => sign * compare(values[x], values[y]) || x - y);
  }
  return direction === 'asc' ? present.concat(missing) : missing.concat(present);
}

/**
 * Rows in the chosen order, as indexes into `rows`, so the grid keeps each row's place in the
 * unsorted result (the row detail needs it). Without a sort the natural order.
 */
export function sortedIndexes(
  rows: readonly ResultRow[],
  sort: SortState | null,
  compare: (a: unknown, b: unknown) => number = compareCells,
): number[] {
  if (!sort) return rows.map((_, i) => i);
  const key = sort.column;
  return Array.from(
    sortOrder(
      rows.map((r) => r[key]),
      sort.direction,
      compare,
    ),
  );
}

/** Clicking a header: a new column sorts ascending, the sorted one flips. */
export function nextSort(current: SortState | null, column: string): SortState {
  if (current?.column === column) {
    return { column, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  }
  return { column, direction: 'asc' };
}

export interface PageInfo {
  page: number;
  pages: number;
  start: number;
  end: number;
}

/** Page `page` (from 1, clamped to the pages there are) of `total` rows. */
export function pageInfo(total: number, page: number, size = PAGE_SIZE): PageInfo {
  const pages = Math.max(1, Math.ceil(total / size));
  const current = Math.min(Math.max(1, page), pages);
  const start = (current - 1) * size;
  return { page: current, pages, start, end: Math.min(total, start + size) };
}

export interface FooterTexts {
  total: string;
  range: string | null;
  indicator: string | null;
}

export function footerTexts(total: number, info: PageInfo): FooterTexts {
  if (info.pages <= 1)
    return { total: translate('resultPanel.rows', { count: total }), range: null, indicator: null };
  return {
    total: translate('resultPanel.rows', { count: total }),
    range: translate('resultPanel.showingRows', { from: info.start + 1, to: info.end }),
    indicator: translate('resultPanel.pageIndicator', { page: info.page, pages: info.pages }),
  };
}

export interface ErrorReport {
  code: string;
  message: string;
}

/**
 * A result whose column names carry a warehouse error ("VEXA-0130071:[1] Table not found",
 * "2] detail") instead of data.
 */
export function parseErrorReport(columns: readonly ResultColumn[]): ErrorReport | null {
  const index = columns.findIndex((c) => c.name.startsWith('VEXA-'));
  if (index < 0) return null;
  const first = columns[index]?.name ?? '';
  const code = /^VEXA-\d*/.exec(first)?.[0] ?? 'VEXA-';
  const next = columns[index + 1]?.name;
  let message = next && !next.startsWith('VEXA-') ? next.replace(/^[\d\]\s]+/, '') : '';
  const lead = /^:\s*(?:\[\d+\])?\s*(.*)$/s.exec(first.slice(code.length));
  const leadText = lead?.[1]?.trim() ?? '';
  if (leadText) message = message ? `${leadText} ${message}` : leadText;
  return { code, message };
}

/** Statements that change things and answer nothing get a success notice instead of an empty grid. */
export function isSilentSuccess(
  sqlType: string | undefined,
  columns: readonly unknown[],
  rows: readonly unknown[],
) {
  return (
    (sqlType === 'DDL' || sqlType === 'DML' || sqlType === 'DCL') && columns.length === 0 && rows.length === 0
  );
}

const integerFormats = new Map<string, Intl.NumberFormat>();
const decimalFormat = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** Numbers as the value cell shows them: integers grouped for the locale, others with two decimals. */
export function formatNumber(value: number, locale: string): string {
  if (!Number.isFinite(value)) return String(value);
  if (Number.isInteger(value)) {
    let format = integerFormats.get(locale);
    if (!format) {
      format = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
      integerFormats.set(locale, format);
    }
    return format.format(value);
  }
  return decimalFormat.format(value);
}

function columnKind(column: ResultColumn): string {
  return `${column.type ?? ''} ${column.vexaType ?? ''}`.toUpperCase();
}

export function isBlobColumn(column: ResultColumn): boolean {
  return /\bBLOB\b/.test(columnKind(column));
}

export function isBinaryColumn(column: ResultColumn): boolean {
  return /\bBINARY\b/.test(columnKind(column));
}

/** Tab-separated rows for the clipboard: column order, no header, null as empty. */
export function rowsAsText(columns: readonly ResultColumn[], rows: readonly ResultRow[]): string {
  return rows.map((row) => columns.map((c) => valueText(row[c.name])).join('\t')).join('\n');
}

function quoteCsv(text: string): string {
  return `"${text.replace(/"/g, '""')}"`;
}

/** CSV with text quoted (inner quotes doubled), other values bare and missing values empty. */
export function toCsv(columns: readonly ResultColumn[], rows: readonly ResultRow[]): string {
  const lines = [columns.map((c) => c.name).join(',')];
  for (const row of rows) {
    lines.push(
      columns
        .map((c) => {
          const value = row[c.name];
          if (isMissing(value)) return '';
          if (typeof value === 'string') return quoteCsv(value);
          // Numbers and booleans go bare; a structured value's JSON text would otherwise break
          // the line apart at its commas, so it is quoted like text.
          const text = valueText(value);
          return /[",\r\n]/.test(text) ? quoteCsv(text) : text;
        })
        .join(','),
    );
  }
  return lines.join('\n');
}
