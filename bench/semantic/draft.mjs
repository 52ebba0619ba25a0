#!/usr/bin/env node
// The server's rule-based draft of a 50-table schema (the sample warehouse's ods feeds): metadata,
// sampled rows, checked metrics and verified queries, timed from the request to the answer.
import { performance } from "node:perf_hooks";
import { startBackend } from "../ui/backend.mjs";

const backend = await startBackend({
  sampleData: true,
  prefix: "dravik-bench-semantic-",
});
const base = `http://127.0.0.1:${backend.port}`;
const headers = { ...backend.headers, "Content-Type": "application/json" };
try {
  let connection = "";
  for (let i = 0; i < 600 && !connection; i++) {
    const ready = await (
      await fetch(`${base}/api/v1/connections/ready`, { headers })
    ).json();
    if (ready?.data?.ready) {
      const list = await (
        await fetch(`${base}/api/v1/connections`, { headers })
      ).json();
      connection =
        list.data.find((c) => c.endpoint === "local://demo")?.id ?? "";
    }
    if (!connection) await new Promise((r) => setTimeout(r, 100));
  }
  const systems = ["crm", "erp", "pos"];
  const entities = [
    "users",
    "accounts",
    "orders",
    "order_items",
    "payments",
    "refunds",
    "invoices",
    "shipments",
    "inventory",
    "stores",
    "employees",
    "coupons",
    "campaigns",
    "sessions",
    "clicks",
    "devices",
    "tickets",
    "feedback",
    "contracts",
    "suppliers",
  ];
  const tables = [];
  for (const s of systems)
    for (const e of entities)
      if (tables.length < 50) tables.push(`ods.ods_${s}_${e}_di`);
  const times = [];
  for (let r = 0; r < 3; r++) {
    const start = performance.now();
    const res = await fetch(`${base}/api/v1/semantic/build/draft`, {
      method: "POST",
      headers,
      body: JSON.stringify({
        domain: "bench",
        name: "bench",
        connectionId: connection,
        project: "demo",
        selectedTables: tables,
      }),
    });
    const body = await res.json();
    times.push(performance.now() - start);
    if (!body.success) throw new Error(body.message);
    if (r === 0)
      console.log(
        `draft: ${body.data.docs.entities.entities.length} entities, ${body.data.docs.metrics.metrics.length} metrics, ${body.data.docs.verifiedQueries.queries.length} queries`,
      );
  }
  times.sort((a, b) => a - b);
  console.log(
    `draft of ${tables.length} tables: median ${times[1].toFixed(0)} ms (best ${times[0].toFixed(0)} ms)`,
  );
} finally {
  backend.stop();
}
