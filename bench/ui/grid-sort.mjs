#!/usr/bin/env node
// The result grid's work on a large result, with the grid's own code: sorting by a text column
// (the Chinese collation with numeric digit runs), by a number column, and cutting the first
// page, plus the heap the rows and the sort order take.
// Usage: node bench/ui/grid-sort.mjs [rows]   (default 1,000,000)
import { performance } from "node:perf_hooks";
import { workbenchModules } from "./workbenchModules.mjs";

const rowCount = Number(process.argv[2] ?? 1_000_000);

const vite = await workbenchModules();
const model = await vite.ssrLoadModule("/sql/results/resultModel.ts");

// Deterministic rows: a text column mixing Chinese, Latin and digit runs, a number, some nulls.
let seed = 42;
const rand = () =>
  (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const words = [
  "订单",
  "客户",
  "item",
  "Alpha",
  "北京",
  "order",
  "上海",
  "beta",
  "数据",
  "Zeta",
];
const global = globalThis;
global.gc?.();
const heapBefore = process.memoryUsage().heapUsed;
const rows = new Array(rowCount);
for (let i = 0; i < rowCount; i += 1) {
  rows[i] = {
    id: i + 1,
    name:
      rand() < 0.02
        ? null
        : `${words[Math.floor(rand() * words.length)]}${Math.floor(rand() * 100000)}`,
    amount: Math.round(rand() * 1e6) / 100,
  };
}
const heapRows = process.memoryUsage().heapUsed - heapBefore;

function time(label, fn) {
  const start = performance.now();
  const value = fn();
  const ms = performance.now() - start;
  console.log(`  ${label.padEnd(44)} ${ms.toFixed(0).padStart(7)} ms`);
  return value;
}

console.log(`result grid on ${rowCount.toLocaleString("en-US")} rows:`);
const first = time("first page (natural order, 100 rows)", () => {
  const order = model.sortedIndexes(rows, null);
  const info = model.pageInfo(rows.length, 1);
  return order.slice(info.start, info.end).map((i) => rows[i]);
});
const byName = time("sort by text column (zh-CN, numeric)", () =>
  model.sortedIndexes(rows, { column: "name", direction: "asc" }),
);
time("sort by text column, descending", () =>
  model.sortedIndexes(rows, { column: "name", direction: "desc" }),
);
time("sort by number column", () =>
  model.sortedIndexes(rows, { column: "amount", direction: "asc" }),
);
time("last page after a sort", () => {
  const info = model.pageInfo(rows.length, Number.MAX_SAFE_INTEGER);
  return byName.slice(info.start, info.end).map((i) => rows[i]);
});
console.log(
  `  heap of the rows                             ${(heapRows / 1048576).toFixed(0).padStart(7)} MiB`,
);
console.log(`  (first page has ${first.length} rows)`);
await vite.close();
