import { describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import {
  BAR_BUDGET,
  LINE_BUDGET,
  POINT_BUDGET_2D,
  POINT_BUDGET_3D,
  SCATTER_BUDGET,
  SLICE_BUDGET,
  axis3D,
  chartRows,
  cleanAxisName,
  defaultChartConfig,
  evenSample,
  resolveChartConfig,
  surfaceGrid,
} from './chartConfig';
import { computePivot, defaultPivotChoices, toggleRowDimension, type PivotChoices } from './pivot';
import { formatStatistic, profileColumn, profileResult } from './profile';

const col = (name: string, type: string): ResultColumn => ({ name, type });

describe('pivot', () => {
  const columns = [col('region', 'STRING'), col('year', 'BIGINT'), col('amount', 'DOUBLE')];
  const rows: ResultRow[] = [
    { region: 'east', year: 10, amount: 5 },
    { region: 'east', year: 9, amount: null },
    { region: 'east', year: 9, amount: 'n/a' },
    { region: 'west', year: 10, amount: '2.5' },
    { region: 'west', year: 9, amount: -1 },
    { region: null, year: 10, amount: 4 },
    { region: 'north', year: 9, amount: null },
  ];
  const choices = (
    aggregation: PivotChoices['aggregation'],
    columnDimension: string | null = 'year',
  ): PivotChoices => ({
    rowDimensions: ['region'],
    columnDimension,
    valueColumn: 'amount',
    aggregation,
  });

  // Hand-computed: nulls and text are left out of SUM/AVG/MIN/MAX, COUNT counts rows.
  it.each([
    [
      'SUM',
      { east: [null, 5, 5], north: [null, null, null], west: [-1, 2.5, 1.5], '(空)': [null, 4, 4] },
      [-1, 11.5],
      10.5,
    ],
    ['COUNT', { east: [2, 1, 3], north: [1, 0, 1], west: [1, 1, 2], '(空)': [0, 1, 1] }, [4, 3], 7],
    [
      'AVG',
      { east: [null, 5, 5], north: [null, null, null], west: [-1, 2.5, 0.75], '(空)': [null, 4, 4] },
      [-1, 11.5 / 3],
      10.5 / 4,
    ],
    [
      'MIN',
      { east: [null, 5, 5], north: [null, null, null], west: [-1, 2.5, -1], '(空)': [null, 4, 4] },
      [-1, 2.5],
      -1,
    ],
    [
      'MAX',
      { east: [null, 5, 5], north: [null, null, null], west: [-1, 2.5, 2.5], '(空)': [null, 4, 4] },
      [-1, 5],
      5,
    ],
  ] as const)('%s with nulls and text against hand-computed totals', (agg, byRow, columnTotals, grand) => {
    const table = computePivot(rows, choices(agg), '(空)')!;
    // Years sort as numbers: 9 before 10.
    expect(table.columnValues).toEqual(['9', '10']);
    expect(table.rows.map((r) => r.label)).toEqual(['east', 'north', 'west', '(空)']);
    for (const row of table.rows) {
      const expected = byRow[row.label as keyof typeof byRow];
      const got = [...row.cells, row.total];
      got.forEach((v, i) =>
        expected[i] === null ? expect(v).toBeNull() : expect(v).toBeCloseTo(expected[i]!),
      );
    }
    table.columnTotals.forEach((v, i) => expect(v).toBeCloseTo(columnTotals[i]!));
    expect(table.grandTotal).toBeCloseTo(grand);
    expect(table.skippedValues).toBe(1);
  });

  it('without a column dimension has the single column 合计, and multi-dimension labels join with " | "', () => {
    const table = computePivot(rows, { ...choices('SUM', null), rowDimensions: ['region', 'year'] }, '(空)')!;
    expect(table.columnValues).toEqual(['合计']);
    expect(table.rows[0]).toMatchObject({ label: 'east | 9', cells: [null], total: null });
    expect(table.rows[1]).toMatchObject({ label: 'east | 10', cells: [5] });
  });

  it('defaults and dimension limits', () => {
    expect(defaultPivotChoices(columns)).toEqual({
      rowDimensions: ['region'],
      columnDimension: null,
      valueColumn: 'year',
      aggregation: 'SUM',
    });
    expect(computePivot(rows, { ...choices('SUM'), rowDimensions: [] }, '(空)')).toBeNull();
    expect(computePivot(rows, { ...choices('SUM'), valueColumn: null }, '(空)')).toBeNull();
    let c: PivotChoices = { ...choices('SUM'), rowDimensions: [] };
    for (const name of ['a', 'b', 'c', 'd']) c = toggleRowDimension(c, name);
    expect(c.rowDimensions).toEqual(['a', 'b', 'c']);
    c = toggleRowDimension({ ...c, rowDimensions: ['a'], columnDimension: 'b' }, 'b');
    expect(c).toMatchObject({ rowDimensions: ['a', 'b'], columnDimension: null });
    expect(computePivot([], choices('SUM'), '(空)')).toMatchObject({
      rows: [],
      columnValues: [],
      grandTotal: null,
    });
  });
});

describe('quality profile', () => {
  it('scores the column 1, 1, null, 2', () => {
    const p = profileColumn(col('v', 'BIGINT'), [1, 1, null, 2]);
    expect(p).toMatchObject({
      totalCount: 4,
      nullCount: 1,
      nullPercent: 25,
      distinctCount: 2,
      duplicateRate: 0.5,
      uniquenessScore: 50,
      consistencyScore: 100,
      isNumeric: true,
      min: 1,
      max: 2,
      sum: 4,
      score: Math.round(0.4 * 75 + 0.3 * 50 + 0.3 * 100),
    });
    expect(p.avg).toBeCloseTo(4 / 3);
    expect(p.topValues).toEqual([
      { value: '1', count: 2 },
      { value: '2', count: 1 },
    ]);
  });

  it.each([
    [
      'dates in the accepted forms',
      'DATE',
      ['2024-01-02', '2024/01/02', '02-01-2024', '2024-01-02 10:00:00'],
      100,
    ],
    [
      'half the dates malformed',
      'DATETIME',
      ['2024-01-02T10:00:00Z', 'yesterday', '2024-1-2', '2024-01-02'],
      50,
    ],
    ['texts of one length', 'STRING', ['abc', 'def', 'ghi'], 100],
    ['texts of varied length', 'VARCHAR(20)', ['a', 'abcdefghij', 'abc'], 40],
    ['only nulls', 'STRING', [null, '', undefined], 100],
    ['other types', 'BOOLEAN', [true, false], 100],
  ])('consistency: %s', (_, type, values, expected) => {
    expect(profileColumn(col('c', type), values).consistencyScore).toBe(expected);
  });

  it('a numeric column of nulls and text has no statistics, and its nulls are not zeros', () => {
    const p = profileColumn(col('n', 'DOUBLE'), [null, 'x', 3, -2]);
    expect(p).toMatchObject({ min: -2, max: 3, sum: 1, avg: 0.5 });
    expect(profileColumn(col('n', 'DOUBLE'), [null, null]).min).toBeUndefined();
  });

  it('overall scores, and no columns score 100', () => {
    const r = profileResult(
      [col('a', 'BIGINT'), col('b', 'STRING')],
      [
        { a: 1, b: 'x' },
        { a: 2, b: null },
      ],
    );
    expect(r.overall.completeness).toBe(75);
    expect(r.overall.uniqueness).toBe(75);
    expect(r.overall.overall).toBe(Math.round(0.4 * 75 + 0.3 * 75 + 0.3 * 100));
    expect(profileResult([], []).overall).toEqual({
      completeness: 100,
      uniqueness: 100,
      consistency: 100,
      overall: 100,
    });
    expect(profileResult([col('a', 'BIGINT')], []).columns[0]).toMatchObject({
      duplicateRate: 0,
      nullPercent: 0,
    });
  });

  it.each([
    [2_500_000, '2.5M'],
    [1_500, '1.5K'],
    [999, '999'],
    [3.14159, '3.14'],
  ])('statistic %d reads %s', (n, text) => expect(formatStatistic(n, 'en-US')).toBe(text));
});

describe('chart configuration', () => {
  const columns = [
    col('day', 'STRING'),
    col('label', 'STRING'),
    col('amount', 'DECIMAL(10,2)'),
    col('qty', 'INT'),
  ];

  it('infers the default axes', () => {
    expect(defaultChartConfig(columns)).toMatchObject({
      chartType: 'bar',
      xAxis: 'day',
      yAxis: ['amount'],
      zAxis: 'qty',
    });
    expect(defaultChartConfig([col('a', 'STRING'), col('b', 'STRING'), col('c', 'STRING')])).toMatchObject({
      yAxis: ['b'],
      zAxis: 'c',
    });
    expect(defaultChartConfig([col('a', 'STRING')])).toMatchObject({ yAxis: ['a'], zAxis: undefined });
  });

  it.each([
    ['[amount]', 'amount'],
    [' "amount" ', 'amount'],
    ["['qty']", 'qty'],
    ['amount', 'amount'],
  ])('cleans the axis name %s', (raw, clean) => expect(cleanAxisName(raw)).toBe(clean));

  it('keeps only real columns from an initial configuration', () => {
    const c = resolveChartConfig(columns, {
      chartType: 'line',
      xAxis: 'nope',
      yAxis: ['[amount]', 'ghost'],
      zAxis: 'ghost',
    });
    expect(c).toMatchObject({ chartType: 'line', xAxis: 'day', yAxis: ['amount'], zAxis: undefined });
    expect(resolveChartConfig(columns, { yAxis: ['ghost'] }).yAxis).toEqual(['amount']);
  });
});

describe('chart sampling rule', () => {
  const config = { ...defaultChartConfig([col('x', 'BIGINT'), col('y', 'DOUBLE')]), yAxis: ['y'] };
  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ x: i, y: i % 7 }));

  it('spreads samples evenly with the first and last row', () => {
    expect(evenSample(5, 10)).toEqual([0, 1, 2, 3, 4]);
    expect(evenSample(101, 3)).toEqual([0, 50, 100]);
  });

  it.each([
    ['line', LINE_BUDGET, LINE_BUDGET, null],
    ['line', 100_000, LINE_BUDGET, 'sample'],
    ['area', 100_000, POINT_BUDGET_2D, 'sample'],
    // A scatter draws on a canvas: a 100,000-row result in full, beyond the budget a sample.
    ['scatter', 100_000, 100_000, null],
    ['scatter', SCATTER_BUDGET + 1, SCATTER_BUDGET, 'sample'],
    // Every X differs: too many categories to sum, so the bars are a sample.
    ['bar', 100_000, BAR_BUDGET, 'sample'],
    ['horizontalBar', BAR_BUDGET, BAR_BUDGET, null],
    ['scatter3d', 100_000, POINT_BUDGET_3D, 'sample'],
    ['pie', 100_000, SLICE_BUDGET, 'aggregate'],
  ] as const)('%s of %d rows draws %d (%s)', (chartType, n, shown, kind) => {
    const out = chartRows(rows(n), { ...config, chartType });
    expect(out.rows).toHaveLength(shown);
    expect(out.reduction?.kind ?? null).toBe(kind);
    if (kind) expect(out.reduction).toMatchObject({ shown, total: n });
  });

  it.each(['bar', 'horizontalBar'] as const)(
    'a %s chart over repeated categories sums each category, leaving out what is no number',
    (chartType) => {
      // 2,000 rows over three categories: c0 always 2; c1 numeric text '3' or text that is no
      // number; c2 never a number, so it stays empty rather than a bar of 0.
      const data = Array.from({ length: 2_000 }, (_, i) => ({
        x: `c${i % 3}`,
        y: [2, i % 2 ? '3' : 'x', i % 2 ? null : 'n/a'][i % 3],
      }));
      const out = chartRows(data, { ...config, chartType });
      expect(out.reduction).toEqual({ kind: 'aggregate', shown: 3, total: 2_000 });
      expect(out.rows).toEqual([
        { x: 'c0', y: 667 * 2 },
        { x: 'c1', y: 334 * 3 },
        { x: 'c2', y: null },
      ]);
    },
  );

  it.each([
    ['zh-CN', '其他'],
    ['en-US', 'Others'],
  ])('a pie aggregate keeps the sum of all rows, the rest named in %s', async (locale, others) => {
    await i18n.changeLanguage(locale);
    const data = rows(1_000).map((r) => ({ x: r.x % 100, y: 1 }));
    const out = chartRows(data, { ...config, chartType: 'pie' });
    expect(out.rows.reduce((s, r) => s + (r.y as number), 0)).toBe(1_000);
    expect(out.rows.at(-1)?.x).toBe(others);
  });
});

describe('3-D axes and grids', () => {
  it('numbers text axes in first-seen order with tick labels', () => {
    expect(axis3D(['b', 'a', 'b'])).toEqual({
      values: [0, 1, 0],
      ticks: { values: [0, 1], labels: ['b', 'a'] },
    });
    expect(axis3D([1, 2.5])).toEqual({ values: [1, 2.5], ticks: null });
  });

  it('leaves missing grid cells as gaps, the last row of a pair winning', () => {
    const g = surfaceGrid(
      [
        { x: 'a', y: 1, z: 5 },
        { x: 'b', y: 2, z: 7 },
        { x: 'a', y: 1, z: 6 },
      ],
      'x',
      'y',
      'z',
    );
    expect(g).toMatchObject({
      xs: ['a', 'b'],
      ys: ['1', '2'],
      z: [
        [6, null],
        [null, 7],
      ],
      drawable: true,
    });
    expect(surfaceGrid([{ x: 'a', y: 1, z: 0 }], 'x', 'y', 'z').drawable).toBe(false);
  });
});
