#!/usr/bin/env node
// The results panel's Parquet export as the page makes it: one POST of a result of 100,000 rows
// and 20 columns of mixed types to the project's own server, timed from the request to the last
// byte of the file.
// Usage: node bench/ui/parquet-export.mjs [rows]   (needs the built server, `make build`)
import { startBackend } from "./backend.mjs";
import { performance } from "node:perf_hooks";

const rowCount = Number(process.argv[2] ?? 100_000);

const kinds = [
  "BIGINT",
  "INT",
  "DOUBLE",
  "BOOLEAN",
  "DATE",
  "DATETIME",
  "STRING",
  "STRING",
  "BINARY",
  "STRING",
];
const columns = Array.from({ length: 20 }, (_, i) => ({
  name: `c${i + 1}`,
  type: kinds[i % kinds.length],
}));
const value = (type, r, c) => {
  if ((r + c) % 17 === 0) return null;
  switch (type) {
    case "BIGINT":
      return r * 1000 + c;
    case "INT":
      return (r % 1000) - 500;
    case "DOUBLE":
      return r / 7;
    case "BOOLEAN":
      return r % 2 === 0;
    case "DATE":
      return `2024-0${(r % 9) + 1}-1${r % 10}`;
    case "DATETIME":
      return `2024-05-1${r % 10} 12:${String(r % 60).padStart(2, "0")}:00`;
    case "BINARY":
      return `X'${(r % 65536).toString(16).padStart(4, "0").toUpperCase()}'`;
    default:
      return `客户 ${r} · row ${r} of column ${c}`;
  }
};
const rows = Array.from({ length: rowCount }, (_, r) =>
  Object.fromEntries(
    columns.map((col, c) => [col.name, value(col.type, r, c)]),
  ),
);
const body = JSON.stringify({ columns, rows });

const backend = await startBackend({ prefix: "dravik-bench-parquet-" });
const port = backend.port;

try {
  console.log(
    `Parquet export of ${rowCount.toLocaleString("en-US")} rows × 20 columns (${(body.length / 1048576).toFixed(1)} MiB of JSON):`,
  );
  for (let run = 1; run <= 3; run += 1) {
    const start = performance.now();
    const response = await fetch(
      `http://localhost:${port}/api/v1/export/parquet`,
      {
        method: "POST",
        headers: { "Content-Type": "application/json", ...backend.headers },
        body,
      },
    );
    const file = Buffer.from(await response.arrayBuffer());
    const ms = performance.now() - start;
    if (!response.ok)
      throw new Error(
        `HTTP ${response.status}: ${file.toString("utf8").slice(0, 200)}`,
      );
    console.log(
      `  run ${run}: ${ms.toFixed(0).padStart(6)} ms, file ${(file.length / 1048576).toFixed(1)} MiB`,
    );
  }
} finally {
  backend.stop();
}
