#!/usr/bin/env node
// Snippet search over 10,000 snippets (1,000 files of 10) through the real server: p50 and p95
// of English, Chinese and short-term searches, after the first request has indexed the files.
import { performance } from "node:perf_hooks";
import { startBackend } from "../ui/backend.mjs";

const server = await startBackend({ prefix: "dravik-bench-snippets-" });
const base = `http://localhost:${server.port}`;
const words = [
  "revenue",
  "orders",
  "customers",
  "销售额汇总",
  "用户留存率",
  "订单",
  "refund",
  "daily",
];
try {
  for (let f = 0; f < 1000; f++) {
    let text = "";
    for (let s = 0; s < 10; s++) {
      const w = words[(f + s) % words.length];
      text += `-- @snippet ${w}_${f}_${s}\n-- @description ${w} 报表 ${f}\n-- @keywords ${w}, k${s}\n`;
      text += `SELECT region, sum(amount) FROM t_${f % 50} WHERE ds = '2024-01-0${1 + (s % 9)}' GROUP BY region;\n\n`;
    }
    const r = await fetch(`${base}/api/v1/storage/files/save`, {
      method: "POST",
      headers: { "content-type": "application/json", ...server.headers },
      body: JSON.stringify({ path: `bench/f${f}.sql`, content: text }),
    });
    if (!r.ok) throw new Error(`save failed: ${r.status}`);
  }
  let t = performance.now();
  const first = await (
    await fetch(`${base}/api/v1/snippets?offset=0&limit=50`, {
      headers: server.headers,
    })
  ).json();
  console.log(
    `first list (indexes ${first.data.total} snippets): ${(performance.now() - t).toFixed(0)} ms`,
  );
  for (const q of ["revenue", "销售额", "订单", "region amount"]) {
    const ms = [];
    for (let i = 0; i < 40; i++) {
      t = performance.now();
      const a = await (
        await fetch(
          `${base}/api/v1/snippets/search?q=${encodeURIComponent(q)}&topK=10`,
          { headers: server.headers },
        )
      ).json();
      ms.push(performance.now() - t);
      if (!a.success) throw new Error(a.message);
    }
    ms.sort((a, b) => a - b);
    console.log(
      `search "${q}": ${ms[19].toFixed(1)} ms p50, ${ms[37].toFixed(1)} ms p95`,
    );
  }
} finally {
  server.stop();
}
