import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { translate } from '../../i18n';
import { compareCells, isMissing, sortOrder, valueText, type SortDirection } from './columnSort';

export {
  collationKey,
  compareCells,
  compareCellsAsText,
  hanRanks,
  sortOrder,
  valueText,
  type SortDirection,
} from './columnSort';

export interface SortState {
  column: string;
  direction: SortDirection;
}

export const PAGE_SIZE = 100;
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
  return sortOrder(
    rows.map((r) => r[key]),
    sort.direction,
    compare,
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
