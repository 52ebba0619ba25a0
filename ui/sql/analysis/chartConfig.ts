import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { translate } from '../../i18n';
import { cellNumber, cellText } from './values';

export type ChartType =
  | 'bar'
  | 'line'
  | 'area'
  | 'pie'
  | 'donut'
  | 'scatter'
  | 'horizontalBar'
  | 'radar'
  | 'bar3d'
  | 'scatter3d'
  | 'surface3d'
  | 'heatmap3d';

export const CHART_TYPES: readonly ChartType[] = [
  'bar',
  'line',
  'area',
  'pie',
  'donut',
  'scatter',
  'horizontalBar',
  'radar',
  'bar3d',
  'scatter3d',
  'surface3d',
  'heatmap3d',
];

const THREE_D = new Set<ChartType>(['bar3d', 'scatter3d', 'surface3d', 'heatmap3d']);
export function isThreeD(type: ChartType): boolean {
  return THREE_D.has(type);
}

export const STACKABLE = new Set<ChartType>(['bar', 'area', 'horizontalBar']);

export const DEFAULT_PALETTE: readonly string[] = [
  '#D4A84F',
  '#8E6D2C',
  '#36D399',
  '#F28E2B',
  '#B07AA1',
  '#E15759',
  '#76B7B2',
  '#EDC948',
  '#5D7FA3',
  '#FF9DA7',
];

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface ChartConfig {
  chartType: ChartType;
  xAxis: string;
  yAxis: string[];
  zAxis?: string;
  showLegend: boolean;
  showGrid: boolean;
  stacked: boolean;
  colorPalette: string[];
  title: string;
  surface?: { colorscale?: string; contours?: boolean };
  camera?: { eye?: Point3; center?: Point3 };
}

const NUMERIC_HINTS = ['int', 'double', 'float', 'decimal', 'number', 'numeric'];

export function isNumericColumn(column: ResultColumn): boolean {
  const type = `${column.type ?? ''} ${column.vexaType ?? ''}`.toLowerCase();
  return NUMERIC_HINTS.some((h) => type.includes(h));
}

export function defaultChartConfig(columns: readonly ResultColumn[]): ChartConfig {
  const numeric = columns.filter(isNumericColumn);
  const y = numeric[0]?.name ?? columns[1]?.name ?? columns[0]?.name;
  const z = numeric[1]?.name ?? columns[2]?.name;
  return {
    chartType: 'bar',
    xAxis: columns[0]?.name ?? '',
    yAxis: y ? [y] : [],
    zAxis: z,
    showLegend: true,
    showGrid: true,
    stacked: false,
    colorPalette: [...DEFAULT_PALETTE],
    title: '',
  };
}

/** An axis name as a model or a user may write it: `[amount]`, `"amount"`, ` 'amount' `. */
export function cleanAxisName(name: string): string {
  let s = name.trim();
  if (s.startsWith('[')) s = s.slice(1);
  if (s.endsWith(']')) s = s.slice(0, -1);
  if (s.length >= 2 && (s[0] === '"' || s[0] === "'") && s[s.length - 1] === s[0]) s = s.slice(1, -1);
  return s.trim();
}

/** Merges an embedding view's configuration into the defaults, keeping only real columns. */
export function resolveChartConfig(
  columns: readonly ResultColumn[],
  initial?: Partial<ChartConfig>,
): ChartConfig {
  const base = defaultChartConfig(columns);
  if (!initial) return base;
  const names = new Set(columns.map((c) => c.name));
  const known = (n: unknown) =>
    typeof n === 'string' && names.has(cleanAxisName(n)) ? cleanAxisName(n) : undefined;
  const x = known(initial.xAxis) ?? base.xAxis;
  const ys = (Array.isArray(initial.yAxis) ? initial.yAxis : []).map(known).filter((n): n is string => !!n);
  const z = initial.zAxis === undefined ? base.zAxis : known(initial.zAxis);
  return {
    ...base,
    ...initial,
    chartType:
      initial.chartType && CHART_TYPES.includes(initial.chartType) ? initial.chartType : base.chartType,
    xAxis: x,
    yAxis: ys.length > 0 ? ys : base.yAxis,
    zAxis: z,
    colorPalette: initial.colorPalette?.length ? initial.colorPalette : base.colorPalette,
    title: initial.title ?? '',
  };
}

/** The Y and Z columns a 3-D chart plots: Y the first Y column, Z the Z column else the second Y. */
export function threeDAxes(config: ChartConfig): { y?: string; z?: string; color?: string } {
  const y = config.yAxis[0];
  const z = config.zAxis && config.zAxis !== y ? config.zAxis : config.yAxis[1];
  return { y, z, color: config.yAxis[2] };
}

/*
 * Point budgets. Above them a chart draws a reduced form of the rows and says so: an SVG chart
 * of 100,000 shapes takes the page down for seconds, and nobody can read the difference. Each
 * SVG mark costs a few tenths of a millisecond to lay out and draw on a slow machine, so the
 * budgets are about what a chart a thousand pixels wide can show: an area is one path whatever
 * its points, a line also draws a dot per point, and bars thinner than two pixels are no longer
 * bars. A scatter draws its points on a canvas, where a point costs well under a microsecond, so
 * its budget only bounds the memory of the projected points and the time of one redraw.
 */
export const POINT_BUDGET_2D = 2_000;
export const LINE_BUDGET = 1_000;
export const SCATTER_BUDGET = 200_000;
export const BAR_BUDGET = 500;
export const SLICE_BUDGET = 30;
export const POINT_BUDGET_3D = 20_000;
export const GRID_BUDGET = 200;

const PIE_LIKE = new Set<ChartType>(['pie', 'donut', 'radar']);
const BARS = new Set<ChartType>(['bar', 'horizontalBar']);

function pointBudget(type: ChartType): number {
  if (isThreeD(type)) return POINT_BUDGET_3D;
  if (BARS.has(type)) return BAR_BUDGET;
  if (type === 'line') return LINE_BUDGET;
  if (type === 'scatter') return SCATTER_BUDGET;
  return POINT_BUDGET_2D;
}

export interface Reduction {
  kind: 'sample' | 'aggregate';
  shown: number;
  total: number;
}

export interface ChartRows {
  rows: ResultRow[];
  reduction: Reduction | null;
}

/** `count` indexes spread evenly over [0, n), always with the first and the last. */
export function evenSample(n: number, count: number): number[] {
  if (n <= count) return Array.from({ length: n }, (_, i) => i);
  if (count <= 1) return [0];
  const out: number[] = [];
  const step = (n - 1) / (count - 1);
  for (let i = 0; i < count; i++) out.push(Math.round(i * step));
  return out;
}

/** The slice that sums what is left over, in the language in use. */
export function othersLabel(): string {
  return translate('analysisLabels.others');
}

/** What a null or empty X value is called, in the language in use. */
function emptyLabel(): string {
  return translate('analysisLabels.empty');
}

/**
 * Rows with the same X summed per Y column, in first-seen order of X; a group without any number
 * in a column stays null there (left out, not drawn as 0). Undefined once there are more than
 * `limit` groups.
 */
function sumByX(
  rows: readonly ResultRow[],
  config: ChartConfig,
  empty: string,
  limit = Infinity,
): ResultRow[] | undefined {
  const groups = new Map<string, ResultRow>();
  for (const row of rows) {
    const key = cellText(row[config.xAxis]) ?? empty;
    let g = groups.get(key);
    if (!g) {
      if (groups.size >= limit) return undefined;
      g = { [config.xAxis]: key };
      for (const y of config.yAxis) g[y] = null;
      groups.set(key, g);
    }
    for (const y of config.yAxis) {
      const n = cellNumber(row[y]);
      if (n !== null) g[y] = ((g[y] as number | null) ?? 0) + n;
    }
  }
  return [...groups.values()];
}

/**
 * Pie, donut and radar charts aggregate instead of sampling: rows with the same X are summed,
 * the largest slices (by the first Y column) are kept and the rest summed into one.
 */
function aggregateSlices(rows: readonly ResultRow[], config: ChartConfig, labels: ChartLabels): ChartRows {
  if (rows.length <= SLICE_BUDGET) return { rows: [...rows], reduction: null };
  const all = sumByX(rows, config, labels.empty)!;
  const first = config.yAxis[0];
  const ordered = first ? [...all].sort((a, b) => (Number(b[first]) || 0) - (Number(a[first]) || 0)) : all;
  if (ordered.length <= SLICE_BUDGET) {
    return { rows: all, reduction: { kind: 'aggregate', shown: all.length, total: rows.length } };
  }
  const kept = ordered.slice(0, SLICE_BUDGET - 1);
  const rest: ResultRow = { [config.xAxis]: labels.others };
  for (const y of config.yAxis) {
    let s: number | null = null;
    for (const g of ordered.slice(SLICE_BUDGET - 1)) {
      const n = g[y] as number | null;
      if (n !== null) s = (s ?? 0) + n;
    }
    rest[y] = s;
  }
  kept.push(rest);
  return { rows: kept, reduction: { kind: 'aggregate', shown: kept.length, total: rows.length } };
}

/** The names of empty values and of the leftover slice; the language in use unless given. */
export interface ChartLabels {
  empty: string;
  others: string;
}

export function chartLabels(): ChartLabels {
  return { empty: emptyLabel(), others: othersLabel() };
}

/** The rows a chart draws: all of them within the budget, else a sample or an aggregate. */
export function chartRows(
  rows: readonly ResultRow[],
  config: ChartConfig,
  labels: ChartLabels = chartLabels(),
): ChartRows {
  if (PIE_LIKE.has(config.chartType)) return aggregateSlices(rows, config, labels);
  const budget = pointBudget(config.chartType);
  if (rows.length <= budget) return { rows: [...rows], reduction: null };
  // Bars over repeated categories are summed per category while the categories fit the budget;
  // a sample would draw a handful of bars per category and leave the rest of its rows out.
  const summed = BARS.has(config.chartType) ? sumByX(rows, config, labels.empty, budget) : undefined;
  if (summed)
    return { rows: summed, reduction: { kind: 'aggregate', shown: summed.length, total: rows.length } };
  const picked = evenSample(rows.length, budget).map((i) => rows[i]!);
  return { rows: picked, reduction: { kind: 'sample', shown: picked.length, total: rows.length } };
}

/** A 3-D axis: numbers as they are, or texts numbered in first-seen order with tick labels. */
export interface Axis3D {
  values: (number | null)[];
  ticks: { values: number[]; labels: string[] } | null;
}

export function axis3D(values: readonly unknown[]): Axis3D {
  const numbers = values.map(cellNumber);
  if (values.every((v) => typeof v === 'number' && Number.isFinite(v)))
    return { values: numbers, ticks: null };
  const index = new Map<string, number>();
  const empty = emptyLabel();
  const mapped = values.map((v) => {
    const t = cellText(v) ?? empty;
    let i = index.get(t);
    if (i === undefined) {
      i = index.size;
      index.set(t, i);
    }
    return i;
  });
  return { values: mapped, ticks: { values: [...index.values()], labels: [...index.keys()] } };
}

/** The surface grid: z[y][x] is the Z value of the last row with that pair, null where none. */
export interface Grid {
  xs: string[];
  ys: string[];
  z: (number | null)[][];
  /** Whether there is any value that is not 0 (a grid of nothing or only zeros is no surface). */
  drawable: boolean;
  reduced: boolean;
}

function distinctInOrder(values: readonly unknown[], empty: string): string[] {
  const seen = new Set<string>();
  for (const v of values) seen.add(cellText(v) ?? empty);
  return [...seen];
}

export function surfaceGrid(
  rows: readonly ResultRow[],
  x: string,
  y: string,
  z: string,
  empty: string = emptyLabel(),
): Grid {
  let xs = distinctInOrder(
    rows.map((r) => r[x]),
    empty,
  );
  let ys = distinctInOrder(
    rows.map((r) => r[y]),
    empty,
  );
  const reduced = xs.length > GRID_BUDGET || ys.length > GRID_BUDGET;
  xs = evenSample(xs.length, GRID_BUDGET).map((i) => xs[i]!);
  ys = evenSample(ys.length, GRID_BUDGET).map((i) => ys[i]!);
  const xi = new Map(xs.map((v, i) => [v, i]));
  const yi = new Map(ys.map((v, i) => [v, i]));
  const grid: (number | null)[][] = ys.map(() => xs.map(() => null));
  let drawable = false;
  for (const row of rows) {
    const i = xi.get(cellText(row[x]) ?? empty);
    const j = yi.get(cellText(row[y]) ?? empty);
    if (i === undefined || j === undefined) continue;
    grid[j]![i] = cellNumber(row[z]);
  }
  for (const line of grid) for (const v of line) if (v !== null && v !== 0) drawable = true;
  return { xs, ys, z: grid, drawable, reduced };
}

/**
 * Rows as the 2-D charts read them: the X value as text and each Y value as a number, or null
 * where the cell holds none, so a line shows a gap rather than a drop to 0.
 */
export function chartData(rows: readonly ResultRow[], config: ChartConfig): ResultRow[] {
  const empty = emptyLabel();
  return rows.map((row) => {
    const out: ResultRow = { [config.xAxis]: cellText(row[config.xAxis]) ?? empty };
    for (const y of config.yAxis) out[y] = cellNumber(row[y]);
    return out;
  });
}

/** Whether any chosen Y column holds a number in the rows drawn. */
export function hasNumbers(rows: readonly ResultRow[], columns: readonly string[]): boolean {
  return rows.some((row) => columns.some((c) => cellNumber(row[c]) !== null));
}
