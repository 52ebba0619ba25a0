#!/usr/bin/env node
// Pivot and quality profile of a large result with the views' own code (what their worker runs),
// and the chart's reduction of 100,000 points to what it draws (chart-browser.mjs times the same
// chart from its configuration to painted in the page).
// Usage: node bench/analysis/analysis.mjs [rows]   (default 1,000,000)
import { performance } from "node:perf_hooks";
import { workbenchModules } from "../ui/workbenchModules.mjs";

const rowCount = Number(process.argv[2] ?? 1_000_000);

const vite = await workbenchModules();
const pivot = await vite.ssrLoadModule("/sql/analysis/pivot.ts");
const profile = await vite.ssrLoadModule("/sql/analysis/profile.ts");
const chart = await vite.ssrLoadModule("/sql/analysis/chartConfig.ts");

let seed = 7;
const rand = () =>
  (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const regions = ["华东", "华北", "华南", "west", "east", null];
const columns = [
  { name: "region", type: "STRING" },
  { name: "year", type: "BIGINT" },
  { name: "status", type: "STRING" },
  { name: "amount", type: "DOUBLE" },
  { name: "day", type: "DATE" },
];
const rows = Array.from({ length: rowCount }, (_, i) => ({
  region: regions[Math.floor(rand() * regions.length)],
  year: 2015 + (i % 10),
  status: rand() < 0.5 ? "paid" : "refunded",
  amount: rand() < 0.02 ? null : Math.round(rand() * 100000) / 100,
  day: `2024-0${1 + (i % 9)}-1${i % 10}`,
}));

const time = (label, fn, runs = 3) => {
  const ms = [];
  let out;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    out = fn();
    ms.push(performance.now() - t);
  }
  ms.sort((a, b) => a - b);
  console.log(
    `${label}: ${ms[0].toFixed(0)} ms best, ${ms[Math.floor(runs / 2)].toFixed(0)} ms median`,
  );
  return out;
};

const choices = {
  rowDimensions: ["region", "status"],
  columnDimension: "year",
  valueColumn: "amount",
  aggregation: "SUM",
};
time(
  `pivot of ${rowCount.toLocaleString()} rows (2 row dims × 1 column dim, SUM)`,
  () => pivot.computePivot(rows, choices),
);
// The hand-over to the worker: the three columns it reads, taken from the rows on the page.
time("  of which picking the columns handed to the worker (main thread)", () =>
  pivot.pivotInput(rows, choices),
);
time(
  `profile of ${rowCount.toLocaleString()} rows × ${columns.length} columns`,
  () => profile.profileResult(columns, rows),
  2,
);
const values = rows.map((r) => r.amount);
time(
  "  longest piece on the main thread: picking one column for the worker",
  () => rows.map((r) => r.amount),
);
time("  one column profiled (worker)", () =>
  profile.profileColumn(columns[3], values),
);

const points = rows.slice(0, 100_000);
const config = {
  ...chart.defaultChartConfig(columns),
  chartType: "line",
  xAxis: "day",
  yAxis: ["amount"],
};
time(
  "chart of 100,000 points: reduction to the drawn sample + chart data",
  () => chart.chartData(chart.chartRows(points, config).rows, config),
);
const pie = { ...config, chartType: "pie", xAxis: "region" };
time("pie of 100,000 rows: aggregate into slices", () =>
  chart.chartRows(points, pie),
);
const bars = { ...config, chartType: "bar", xAxis: "region" };
time("bars of 100,000 rows: summed per category", () =>
  chart.chartRows(points, bars),
);
await vite.close();
