import { describe, expect, it } from 'vitest';
import type { ResultRow } from '../execution/executeSql';
import { defaultChartConfig } from './chartConfig';
import {
  buildPointIndex,
  discStamp,
  nearestPoint,
  paintPoints,
  scatterAxes,
  scatterData,
  scatterXLabel,
  type Pixels,
} from './scatterPoints';

const config = (x: string, ys: string[]) => ({
  ...defaultChartConfig([{ name: x, type: 'BIGINT' }]),
  chartType: 'scatter' as const,
  xAxis: x,
  yAxis: ys,
});

describe('scatter points', () => {
  it('plots number X by value and leaves out rows without a number on either axis', () => {
    const rows: ResultRow[] = [
      { x: 3, a: 1, b: 'n/a' },
      { x: null, a: 5, b: 6 },
      { x: -2, a: '2.5', b: null },
      { x: 10, a: '', b: 7 },
    ];
    const d = scatterData(rows, config('x', ['a', 'b']), '(空)');
    expect(d.categories).toBeNull();
    expect([...d.xs]).toEqual([3, NaN, -2, 10]);
    expect([...d.series[0]!.ys]).toEqual([1, 5, 2.5, NaN]);
    expect([...d.series[1]!.ys]).toEqual([NaN, 6, NaN, 7]);
    // The row without X is no point, so its Y values do not widen the Y range.
    expect(d.xRange).toEqual([-2, 10]);
    expect(d.yRange).toEqual([1, 7]);
  });

  it('spreads text X (and numbers mixed with text) by first-seen order, empty ones named', () => {
    const rows: ResultRow[] = [
      { x: 'b', y: 1 },
      { x: 7, y: 2 },
      { x: 'b', y: 3 },
      { x: null, y: 4 },
    ];
    const d = scatterData(rows, config('x', ['y']), '(空)');
    expect(d.categories).toEqual(['b', '7', '(空)']);
    expect([...d.xs]).toEqual([0, 1, 0, 2]);
    expect(scatterXLabel(d, 3)).toBe('(空)');
    const axes = scatterAxes(d);
    expect(axes.x.domain).toEqual([-0.5, 2.5]);
    expect(axes.x.ticks).toEqual([0, 1, 2]);
    expect(axes.x.labels).toEqual(['b', '7', '(空)']);
  });

  it('rounds number axes outwards so every point lies inside them', () => {
    const rows: ResultRow[] = [
      { x: 0.3, y: 17 },
      { x: 9.2, y: 981 },
    ];
    const { x, y } = scatterAxes(scatterData(rows, config('x', ['y']), ''));
    expect(x.domain[0]).toBeLessThanOrEqual(0.3);
    expect(x.domain[1]).toBeGreaterThanOrEqual(9.2);
    expect(y.domain[0]).toBeLessThanOrEqual(17);
    expect(y.domain[1]).toBeGreaterThanOrEqual(981);
    expect(x.ticks[0]).toBe(x.domain[0]);
    expect(y.ticks.at(-1)).toBe(y.domain[1]);
  });

  it('keeps a text axis of many values to a dozen ticks, first and last among them', () => {
    const rows = Array.from({ length: 5_000 }, (_, i) => ({ x: `day ${i}`, y: i }));
    const { x } = scatterAxes(scatterData(rows, config('x', ['y']), ''));
    expect(x.ticks).toHaveLength(12);
    expect(x.ticks[0]).toBe(0);
    expect(x.ticks.at(-1)).toBe(4_999);
  });
});

describe('nearest point under the pointer', () => {
  // Points 0–6; 3 lies exactly on 2; 4 is outside the plot; 5 is no point; 6 is near 1.
  const px = Float32Array.from([10, 50, 100, 100, 300, NaN, 60]);
  const py = Float32Array.from([10, 50, 20, 20, 10, NaN, 56]);
  const index = buildPointIndex(px, py, 200, 100, 12);

  it.each([
    ['on a point', 10, 10, 0],
    ['the nearer of two in reach', 56, 53, 6],
    ['the nearer of two in reach, the other way', 52, 51, 1],
    ['across a cell border', 47.5, 49, 1],
    ['of two at the same place, the one drawn last', 101, 21, 3],
    ['at exactly the reach', 10, 22, 0],
    ['out of reach', 30, 30, -1],
    ['near a point outside the plot', 199, 10, -1],
    ['from the plot corner', 2, 2, 0],
  ])('%s', (_, x, y, want) => {
    expect(nearestPoint(index, x, y, 12)).toBe(want);
  });

  it('finds the same point as a look at every point, across a dense cloud', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 400;
    const n = 20_000;
    const xs = Float32Array.from({ length: n }, rnd);
    const ys = Float32Array.from({ length: n }, () => rnd() / 2);
    const idx = buildPointIndex(xs, ys, 400, 200, 12);
    for (let probe = 0; probe < 200; probe++) {
      const x = rnd();
      const y = rnd() / 2;
      let want = -1;
      let best = 144;
      for (let k = 0; k < n; k++) {
        const d = (xs[k]! - x) ** 2 + (ys[k]! - y) ** 2;
        if (d < best || (d === best && k > want)) [want, best] = [k, d];
      }
      expect(nearestPoint(idx, x, y, 12)).toBe(want);
    }
  });
});

describe('painting points', () => {
  const image = (width: number, height: number): Pixels => ({
    data: new Uint8ClampedArray(width * height * 4),
    width,
    height,
  });
  const pixel = (img: Pixels, x: number, y: number) => [
    ...img.data.slice((y * img.width + x) * 4, (y * img.width + x) * 4 + 4),
  ];
  const gold = [212, 168, 79, 255] as const;

  it('fills a disc: its centre in the colour, its rim partly, nothing beyond', () => {
    const stamp = discStamp(2);
    const img = image(9, 9);
    const drawn = paintPoints(img, Float32Array.from([4, NaN]), Float32Array.from([4, 1]), 0, 2, gold, stamp);
    expect(drawn).toBe(1);
    expect(pixel(img, 4, 4)).toEqual([...gold]);
    expect(pixel(img, 4, 2)[3]).toBeGreaterThan(0);
    expect(pixel(img, 4, 2)[3]).toBeLessThan(255);
    expect(pixel(img, 4, 1)).toEqual([0, 0, 0, 0]);
    expect(pixel(img, 0, 0)).toEqual([0, 0, 0, 0]);
  });

  it('cuts a disc off at the edges instead of wrapping it onto the next row', () => {
    const img = image(6, 6);
    paintPoints(img, Float32Array.from([5, 0]), Float32Array.from([2, 0]), 0, 2, gold, discStamp(2));
    // The point at the right edge reaches no pixel of the left column below the corner point.
    for (let y = 3; y < 6; y++) expect(pixel(img, 0, y)).toEqual([0, 0, 0, 0]);
    expect(pixel(img, 5, 2)).toEqual([...gold]);
    expect(pixel(img, 0, 0)).toEqual([...gold]);
  });

  it('draws a later series over an earlier one and blends a partly covered rim with what is under it', () => {
    const img = image(9, 9);
    const stamp = discStamp(2);
    const at = (x: number) => [Float32Array.from([x]), Float32Array.from([4])] as const;
    paintPoints(img, ...at(4), 0, 1, gold, stamp);
    paintPoints(img, ...at(5), 0, 1, [0, 0, 255, 255], stamp);
    expect(pixel(img, 5, 4)).toEqual([0, 0, 255, 255]);
    // Left rim of the blue disc lies on gold: a mix of both, fully opaque.
    const [r, , b, a] = pixel(img, 3, 4);
    expect(a).toBe(255);
    expect(r).toBeGreaterThan(0);
    expect(b).toBeGreaterThan(0);
  });

  it('scales points onto a denser pixel grid', () => {
    const img = image(20, 20);
    paintPoints(img, Float32Array.from([5]), Float32Array.from([5]), 0, 1, gold, discStamp(4), 2);
    expect(pixel(img, 10, 10)).toEqual([...gold]);
    expect(pixel(img, 5, 5)).toEqual([0, 0, 0, 0]);
  });
});
