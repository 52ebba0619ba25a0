import type { ResultRow } from '../execution/executeSql';
import { getNiceTickValues } from 'recharts';
import { evenSample, type ChartConfig } from './chartConfig';
import { cellNumber, cellText } from './values';

/**
 * A scatter's points in columns of numbers, ready to be projected onto a canvas: one X column for
 * every series and one Y column per series, NaN where a row has no point.
 */
export interface ScatterData {
  /** X per row: the number itself, or the index of its text among `categories`. */
  xs: Float64Array;
  /** The X texts in first-seen order when X is not a number column, else null. */
  categories: string[] | null;
  series: { name: string; ys: Float64Array }[];
  /** Rows per series; a point's id is series × count + row. */
  count: number;
  /** Bounds of the values drawn; null when no row has a point. */
  xRange: [number, number] | null;
  yRange: [number, number] | null;
}

function extend(range: [number, number] | null, v: number): [number, number] {
  if (!range) return [v, v];
  if (v < range[0]) range[0] = v;
  if (v > range[1]) range[1] = v;
  return range;
}

/**
 * X is plotted by value when every X cell that holds something is a number (as a 3-D axis is);
 * otherwise its texts are spread evenly in first-seen order, the empty ones under `empty`.
 */
export function scatterData(rows: readonly ResultRow[], config: ChartConfig, empty: string): ScatterData {
  const n = rows.length;
  const xs = new Float64Array(n);
  const x = config.xAxis;
  const numeric = rows.every((r) => {
    const v = r[x];
    return v === null || v === undefined || (typeof v === 'number' && Number.isFinite(v));
  });
  let categories: string[] | null = null;
  let xRange: [number, number] | null = null;
  if (numeric) {
    for (let i = 0; i < n; i++) xs[i] = (rows[i]![x] as number | null | undefined) ?? NaN;
  } else {
    const index = new Map<string, number>();
    for (let i = 0; i < n; i++) {
      const t = cellText(rows[i]![x]) ?? empty;
      let k = index.get(t);
      if (k === undefined) {
        k = index.size;
        index.set(t, k);
      }
      xs[i] = k;
    }
    categories = [...index.keys()];
  }
  let yRange: [number, number] | null = null;
  const series = config.yAxis.map((name) => {
    const ys = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const v = cellNumber(rows[i]![name]);
      ys[i] = v ?? NaN;
      if (v !== null && !Number.isNaN(xs[i]!)) {
        yRange = extend(yRange, v);
        xRange = extend(xRange, xs[i]!);
      }
    }
    return { name, ys };
  });
  return { xs, categories, series, count: n, xRange, yRange };
}

/** The X label of a row as the tooltip shows it. */
export function scatterXLabel(data: ScatterData, row: number): string {
  const v = data.xs[row]!;
  return data.categories ? (data.categories[v] ?? '') : String(v);
}

/**
 * Category ticks: at most `max` of the indexes, evenly spread with the first and the last, so an
 * axis over thousands of texts does not measure thousands of labels.
 */
export function categoryTicks(count: number, max = 12): number[] {
  return evenSample(count, Math.min(count, max));
}

/**
 * Points in pixels bucketed on a square grid, so the point under the pointer is found by looking
 * at a few cells instead of every point on each mouse move.
 */
export interface PointIndex {
  cell: number;
  cols: number;
  rows: number;
  /** Points of cell c are order[start[c]] … order[start[c + 1] - 1]. */
  start: Int32Array;
  order: Int32Array;
  px: Float32Array;
  py: Float32Array;
}

/** Points outside [0, width) × [0, height) or NaN are left out of the index. */
export function buildPointIndex(
  px: Float32Array,
  py: Float32Array,
  width: number,
  height: number,
  cell: number,
): PointIndex {
  const cols = Math.max(1, Math.ceil(width / cell));
  const rows = Math.max(1, Math.ceil(height / cell));
  const cells = cols * rows;
  const of = new Int32Array(px.length);
  const start = new Int32Array(cells + 1);
  for (let k = 0; k < px.length; k++) {
    const x = px[k]!;
    const y = py[k]!;
    if (!(x >= 0 && x < width && y >= 0 && y < height)) {
      of[k] = -1;
      continue;
    }
    const c = Math.floor(y / cell) * cols + Math.floor(x / cell);
    of[k] = c;
    start[c + 1]!++;
  }
  for (let c = 0; c < cells; c++) start[c + 1]! += start[c]!;
  const fill = start.slice(0, cells);
  const order = new Int32Array(start[cells]!);
  for (let k = 0; k < px.length; k++) {
    const c = of[k]!;
    if (c >= 0) order[fill[c]!++] = k;
  }
  return { cell, cols, rows, start, order, px, py };
}

/**
 * The point nearest to (x, y) within `maxDistance` pixels, or -1. Of points at the same distance
 * the one drawn last wins, as it is the one on top.
 */
export function nearestPoint(index: PointIndex, x: number, y: number, maxDistance: number): number {
  const { cell, cols, rows, start, order, px, py } = index;
  const c0 = Math.max(0, Math.floor((x - maxDistance) / cell));
  const c1 = Math.min(cols - 1, Math.floor((x + maxDistance) / cell));
  const r0 = Math.max(0, Math.floor((y - maxDistance) / cell));
  const r1 = Math.min(rows - 1, Math.floor((y + maxDistance) / cell));
  let best = -1;
  let bestD = maxDistance * maxDistance;
  for (let r = r0; r <= r1; r++)
    for (let c = c0; c <= c1; c++) {
      const at = r * cols + c;
      for (let j = start[at]!; j < start[at + 1]!; j++) {
        const k = order[j]!;
        const dx = px[k]! - x;
        const dy = py[k]! - y;
        const d = dx * dx + dy * dy;
        if (d < bestD || (d === bestD && k > best)) {
          best = k;
          bestD = d;
        }
      }
    }
  return best;
}

export interface ScatterAxis {
  domain: [number, number];
  ticks: number[];
  /** Tick labels of a text axis; numbers are shown as they are. */
  labels: string[] | null;
}

/** A number axis over `range` with rounded ticks at its ends, as the chart library would choose. */
function numberAxis(range: [number, number] | null): ScatterAxis {
  const ticks = range ? getNiceTickValues(range, 5, true) : [0, 1];
  return { domain: [ticks[0]!, ticks[ticks.length - 1]!], ticks, labels: null };
}

/**
 * The axes the chart library draws around the canvas. It never sees the points, so the domains
 * and ticks are given: a text X is half a step wider than its first and last index, as a
 * category axis leaves room at both ends.
 */
export function scatterAxes(data: ScatterData): { x: ScatterAxis; y: ScatterAxis } {
  const y = numberAxis(data.yRange);
  if (!data.categories) return { x: numberAxis(data.xRange), y };
  const n = Math.max(1, data.categories.length);
  return {
    x: { domain: [-0.5, n - 0.5], ticks: categoryTicks(data.categories.length), labels: data.categories },
    y,
  };
}

/** A disc's pixels around its centre with how much of each it covers (0–255). */
export interface Stamp {
  dx: Int16Array;
  dy: Int16Array;
  cover: Uint8Array;
}

/** A disc of `radius` pixels, its edge pixels partly covered (16 samples a pixel) for a smooth rim. */
export function discStamp(radius: number): Stamp {
  const reach = Math.ceil(radius + 0.5);
  const dx: number[] = [];
  const dy: number[] = [];
  const cover: number[] = [];
  for (let y = -reach; y <= reach; y++)
    for (let x = -reach; x <= reach; x++) {
      let hits = 0;
      for (let sy = 0; sy < 4; sy++)
        for (let sx = 0; sx < 4; sx++) {
          const px = x + (sx + 0.5) / 4 - 0.5;
          const py = y + (sy + 0.5) / 4 - 0.5;
          if (px * px + py * py <= radius * radius) hits++;
        }
      if (hits === 0) continue;
      dx.push(x);
      dy.push(y);
      cover.push(Math.round((hits / 16) * 255));
    }
  return { dx: Int16Array.from(dx), dy: Int16Array.from(dy), cover: Uint8Array.from(cover) };
}

/** Pixels of an RGBA image, as the canvas hands them out. */
export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/**
 * Stamps points `from` … `to` - 1 of (xs, ys) onto the image in one colour, over what is there
 * already, as a canvas fill would; the parts of a disc outside the image are cut off rather
 * than wrapped onto the next row. Writing the pixels straight is several times faster than a
 * path of 100,000 arcs, which the canvas rasterises one by one.
 */
export function paintPoints(
  image: Pixels,
  xs: Float32Array,
  ys: Float32Array,
  from: number,
  to: number,
  rgba: readonly [number, number, number, number],
  stamp: Stamp,
  scale = 1,
): number {
  const { data, width, height } = image;
  const [r, g, b, a] = rgba;
  const words = new Uint32Array(data.buffer, data.byteOffset, width * height);
  // The colour as one pixel word in the machine's byte order.
  const solid = new Uint32Array(Uint8ClampedArray.from([r, g, b, 255]).buffer)[0]!;
  const { dx, dy, cover } = stamp;
  const m = dx.length;
  // Offsets in the image of the stamp's pixels, so a disc wholly inside is a run of plain writes.
  const offset = new Int32Array(m);
  let reach = 0;
  for (let j = 0; j < m; j++) {
    offset[j] = dy[j]! * width + dx[j]!;
    reach = Math.max(reach, Math.abs(dx[j]!), Math.abs(dy[j]!));
  }
  const opaque = a === 255;
  // Blends the colour over pixel p at coverage c (0–255), as source-over does.
  const blend = (p: number, c: number) => {
    if (opaque && (c === 255 || words[p] === solid)) {
      words[p] = solid;
      return;
    }
    const sa = (c / 255) * (a / 255);
    if (sa === 0) return;
    const o = p * 4;
    const da = data[o + 3]! / 255;
    const oa = sa + da * (1 - sa);
    const keep = (da * (1 - sa)) / oa;
    const take = sa / oa;
    data[o] = r * take + data[o]! * keep;
    data[o + 1] = g * take + data[o + 1]! * keep;
    data[o + 2] = b * take + data[o + 2]! * keep;
    data[o + 3] = oa * 255;
  };
  // A dense scatter puts many points on the same pixel; one disc there is all that shows.
  const seen = new Uint8Array(width * height);
  let drawn = 0;
  for (let k = from; k < to; k++) {
    const fx = xs[k]!;
    const fy = ys[k]!;
    if (Number.isNaN(fx) || Number.isNaN(fy)) continue;
    const cx = Math.round(fx * scale);
    const cy = Math.round(fy * scale);
    drawn++;
    if (cx >= reach && cy >= reach && cx + reach < width && cy + reach < height) {
      const base = cy * width + cx;
      if (seen[base]) continue;
      seen[base] = 1;
      for (let j = 0; j < m; j++) {
        const p = base + offset[j]!;
        const c = cover[j]!;
        if (opaque && (c === 255 || words[p] === solid)) words[p] = solid;
        else blend(p, c);
      }
      continue;
    }
    for (let j = 0; j < m; j++) {
      const x = cx + dx[j]!;
      const y = cy + dy[j]!;
      if (x >= 0 && y >= 0 && x < width && y < height) blend(y * width + x, cover[j]!);
    }
  }
  return drawn;
}
