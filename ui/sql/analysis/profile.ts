import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { cellNumber, cellText, upperType } from './values';

const NUMERIC_TYPES = new Set(['BIGINT', 'DOUBLE', 'DECIMAL', 'INT', 'FLOAT', 'SMALLINT', 'TINYINT']);
const TOP_VALUES = 5;

export interface TopValue {
  value: string;
  count: number;
}

export interface ColumnProfile {
  name: string;
  type: string;
  totalCount: number;
  nullCount: number;
  distinctCount: number;
  nullPercent: number;
  isNumeric: boolean;
  min?: number;
  max?: number;
  avg?: number;
  sum?: number;
  topValues: TopValue[];
  duplicateRate: number;
  uniquenessScore: number;
  consistencyScore: number;
  score: number;
}

export interface OverallScores {
  completeness: number;
  uniqueness: number;
  consistency: number;
  overall: number;
}

export interface ResultProfile {
  columns: ColumnProfile[];
  overall: OverallScores;
}

const DATE_PATTERNS = [
  /^\d{4}-\d{2}-\d{2}$/,
  /^\d{4}\/\d{2}\/\d{2}$/,
  /^\d{2}-\d{2}-\d{4}$/,
  /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/,
  /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}/,
];

function consistencyOf(type: string, texts: readonly string[]): number {
  if (texts.length === 0) return 100;
  if (type.includes('DATE') || type.includes('TIME')) {
    const matching = texts.filter((t) => DATE_PATTERNS.some((p) => p.test(t))).length;
    return Math.round((matching / texts.length) * 100);
  }
  if (['STRING', 'VARCHAR', 'CHAR', 'TEXT'].some((k) => type.includes(k))) {
    let sum = 0;
    for (const t of texts) sum += t.length;
    const mean = sum / texts.length;
    if (mean === 0) return 100;
    let squares = 0;
    for (const t of texts) squares += (t.length - mean) ** 2;
    const cv = Math.sqrt(squares / texts.length) / mean;
    if (cv < 0.1) return 100;
    if (cv < 0.3) return 80;
    if (cv < 0.5) return 60;
    return 40;
  }
  return 100;
}

/** One column's profile from its cells in row order. */
export function profileColumn(column: ResultColumn, values: readonly unknown[]): ColumnProfile {
  const type = upperType(column);
  const total = values.length;
  const counts = new Map<string, number>();
  const texts: string[] = [];
  let nulls = 0;
  const isNumeric = NUMERIC_TYPES.has(type);
  let numbers = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    const text = cellText(v);
    if (text === null) {
      nulls += 1;
      continue;
    }
    texts.push(text);
    counts.set(text, (counts.get(text) ?? 0) + 1);
    if (isNumeric) {
      const n = cellNumber(v);
      if (n !== null) {
        numbers += 1;
        sum += n;
        if (n < min) min = n;
        if (n > max) max = n;
      }
    }
  }
  const distinct = counts.size;
  const topValues = [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, TOP_VALUES)
    .map(([value, count]) => ({ value, count }));
  const duplicateRate = total === 0 ? 0 : (total - distinct) / total;
  const uniquenessScore = 100 - duplicateRate * 100;
  const nullPercent = total === 0 ? 0 : (nulls / total) * 100;
  const consistencyScore = consistencyOf(type, texts);
  const profile: ColumnProfile = {
    name: column.name,
    type,
    totalCount: total,
    nullCount: nulls,
    distinctCount: distinct,
    nullPercent,
    isNumeric,
    topValues,
    duplicateRate,
    uniquenessScore,
    consistencyScore,
    score: Math.round(0.4 * (100 - nullPercent) + 0.3 * uniquenessScore + 0.3 * consistencyScore),
  };
  // A numeric column with no number has no statistics, rather than statistics of nothing.
  if (isNumeric && numbers > 0) {
    Object.assign(profile, { min, max, sum, avg: sum / numbers });
  }
  return profile;
}

export function overallScores(columns: readonly ColumnProfile[]): OverallScores {
  if (columns.length === 0) return { completeness: 100, uniqueness: 100, consistency: 100, overall: 100 };
  const mean = (f: (c: ColumnProfile) => number) => columns.reduce((s, c) => s + f(c), 0) / columns.length;
  const completeness = 100 - mean((c) => c.nullPercent);
  const uniqueness = 100 - mean((c) => c.duplicateRate) * 100;
  const consistency = mean((c) => c.consistencyScore);
  return {
    completeness,
    uniqueness,
    consistency,
    overall: Math.round(0.4 * completeness + 0.3 * uniqueness + 0.3 * consistency),
  };
}

export function profileResult(columns: readonly ResultColumn[], rows: readonly ResultRow[]): ResultProfile {
  const profiles = columns.map((c) =>
    profileColumn(
      c,
      rows.map((r) => r[c.name]),
    ),
  );
  return { columns: profiles, overall: overallScores(profiles) };
}

export type ScoreLevel = 'good' | 'warning' | 'bad';

export function scoreLevel(score: number): ScoreLevel {
  if (score >= 80) return 'good';
  if (score >= 50) return 'warning';
  return 'bad';
}

/** Millions with one decimal and M, thousands with K, integers grouped, others two decimals. */
export function formatStatistic(n: number, locale: string): string {
  const abs = Math.abs(n);
  if (abs >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (abs >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  if (Number.isInteger(n)) return n.toLocaleString(locale);
  return n.toFixed(2);
}
