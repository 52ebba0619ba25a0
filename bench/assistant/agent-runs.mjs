#!/usr/bin/env node
// The agent runtime's own cost: runs of many cheap steps against a scripted model that answers at
// once, read through the execute stream; events per second and time per step. Then the memory an
// idle session holds, from the server's resident size before and after creating many.
// Usage: node bench/assistant/agent-runs.mjs [runs] [steps] [sessions]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { startBackend } from "../ui/backend.mjs";
import { join } from "node:path";
import { repo } from "../ui/backend.mjs";

const runs = Number(process.argv[2] ?? 5);
const steps = Number(process.argv[3] ?? 50);
const sessions = Number(process.argv[4] ?? 1000);

async function startModel() {
  const child = spawn(
    process.execPath,
    [join(repo, "ui/test/scriptedModel.mjs")],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening on port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) =>
      reject(new Error(`scripted model exited with ${code}`)),
    );
  });
  return { port, stop: () => child.kill("SIGKILL") };
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

/** Reads a streamed answer to its end; answers the events. */
async function events(response) {
  const text = await response.text();
  return text
    .split("\n\n")
    .filter((f) => f.startsWith("data: "))
    .map((f) => JSON.parse(f.slice(6)));
}

const model = await startModel();
const backend = await startBackend({ prefix: "dravik-bench-agent-" });
const base = `http://localhost:${backend.port}`;
const call = (method, path, body, extra = {}) =>
  fetch(base + path, {
    method,
    headers: {
      ...backend.headers,
      "Content-Type": "application/json",
      ...extra,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

try {
  await fetch(`http://127.0.0.1:${model.port}/__rules`, {
    method: "PUT",
    body: JSON.stringify([
      {
        match: { turn: 1 },
        reply: {
          toolCalls: [
            {
              name: "plan",
              arguments: {
                steps: [{ description: "列表", tool: "listTables" }],
              },
            },
          ],
        },
      },
      {
        match: { turn: steps + 1 },
        reply: {
          toolCalls: [{ name: "finish", arguments: { summary: "done" } }],
        },
      },
      { reply: { toolCalls: [{ name: "listTables", arguments: {} }] } },
    ]),
  });
  await call("POST", "/api/v1/ai-config", {
    apiUrl: `http://127.0.0.1:${model.port}/v1/`,
    apiKey: "sk-bench",
    model: "bench",
  });
  await call("POST", "/api/v1/ai-config/advanced", { maxSteps: 200 });
  const made = await (
    await call("POST", "/api/v1/connections", {
      name: "bench",
      endpoint: "local://bench",
      project: "bench",
      accessKeyId: "id",
      accessKeySecret: "secret",
    })
  ).json();
  const connection = made.data.id;

  let totalEvents = 0;
  let totalSteps = 0;
  let totalMs = 0;
  for (let r = 0; r < runs; r++) {
    const id = `bench-run-${r}`;
    await call(
      "POST",
      "/api/agent/sessions",
      { type: "agent", id, title: "bench" },
      { "X-Connection-Id": connection },
    );
    const t0 = performance.now();
    const planned = await events(
      await call("POST", "/api/agent/execute", {
        sessionId: id,
        goal: "bench",
      }),
    );
    await call("POST", `/api/agent/sessions/${id}/plan/approve`);
    const ran = await events(
      await call("POST", "/api/agent/execute", { sessionId: id }),
    );
    const ms = performance.now() - t0;
    if (ran.at(-1)?.type !== "complete")
      throw new Error(`run ${r} ended with ${ran.at(-1)?.type}`);
    totalEvents += planned.length + ran.length;
    totalSteps += ran.filter((e) => e.type === "step_start").length;
    totalMs += ms;
  }
  console.log(
    `agent runtime: ${runs} runs × ${steps} steps, ${totalEvents} events in ${totalMs.toFixed(0)} ms → ` +
      `${((totalEvents / totalMs) * 1000).toFixed(0)} events/s, ${(totalMs / totalSteps).toFixed(2)} ms per step ` +
      `(model call, tool, session write and stream included)`,
  );

  const before = rssKb(backend.pid);
  for (let i = 0; i < sessions; i++)
    await call("POST", "/api/agent/sessions", {
      type: "agent",
      id: `bench-idle-${i}`,
      title: `idle ${i}`,
    });
  const after = rssKb(backend.pid);
  console.log(
    `idle sessions: ${sessions} created, resident size ${before} → ${after} KiB, ` +
      `${(((after - before) * 1024) / sessions).toFixed(0)} bytes per idle session`,
  );
} finally {
  backend.stop();
  model.stop();
}
