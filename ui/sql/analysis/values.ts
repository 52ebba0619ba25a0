import type { ResultColumn } from '../execution/executeSql';

/**
 * The number a cell stands for, or null. Nulls, empty text, booleans and text that is not a
 * number are not numbers: counting them as 0 would move sums, averages and minimums.
 */
export function cellNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'bigint') return Number(value);
  if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') return null;
    const n = Number(text);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** The text a cell is grouped and counted by; null for null, missing and empty text. */
export function cellText(value: unknown): string | null {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** A column's declared type in upper case, the warehouse's own name when it has one. */
export function upperType(column: ResultColumn): string {
  return (column.type || column.vexaType || '').toUpperCase();
}

const collator = new Intl.Collator('zh-CN', { numeric: true });

/** Numbers by value before texts in the Chinese collation with digit runs as numbers. */
export function compareLabels(a: string, b: string): number {
  const na = cellNumber(a);
  const nb = cellNumber(b);
  if (na !== null && nb !== null) return na - nb || collator.compare(a, b);
  if (na !== null) return -1;
  if (nb !== null) return 1;
  return collator.compare(a, b);
}

/** Integers with the locale's grouping, other numbers with two decimals (en-US). */
export function formatNumber(n: number, locale: string): string {
  if (Number.isInteger(n)) return n.toLocaleString(locale);
  return n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}
