#!/usr/bin/env node
// Each layout of the semantic graph on a generated 500-node package, with the workbench's own
// code. A layout runs as one synchronous piece of work, so its time is also the longest task it
// puts on the page's main thread. Usage: node bench/semantic/layouts.mjs [nodes] (default 500)
import { performance } from "node:perf_hooks";
import { workbenchModules } from "../ui/workbenchModules.mjs";

const target = Number(process.argv[2] ?? 500);

const vite = await workbenchModules();
const graphModule = await vite.ssrLoadModule("/semantic/model/graph.ts");
const docModule = await vite.ssrLoadModule("/semantic/model/document.ts");
const layouts = {
  structured: (await vite.ssrLoadModule("/semantic/layout/structured.ts"))
    .structuredLayout,
  flow: (await vite.ssrLoadModule("/semantic/layout/flow.ts")).flowLayout,
  force: (await vite.ssrLoadModule("/semantic/layout/force.ts")).forceLayout,
  focus: (await vite.ssrLoadModule("/semantic/layout/focus.ts")).focusLayout,
};
const { seededRandom } = await vite.ssrLoadModule("/semantic/layout/types.ts");

// A package of many tables, each with an entity, metrics, terms and a query: about 10 nodes per table.
function makePackage(tables) {
  const pkg = {
    pack: { domain: "bench", name: "bench", defaultTables: [] },
    terms: [],
    metrics: [],
    entities: [],
    joins: [],
    verifiedQueries: { queries: [] },
  };
  for (let i = 0; i < tables; i++) {
    const t = `t${i}`;
    pkg.pack.defaultTables.push(t);
    pkg.entities.push({ id: `e${i}`, name: `E${i}`, table: t });
    for (let m = 0; m < 3; m++)
      pkg.metrics.push({
        id: `m${i}_${m}`,
        name: `m${i}_${m}`,
        table: t,
        expression: "SUM(x)",
        relatedDimensions: [`d${i % 20}`],
      });
    for (let k = 0; k < 2; k++)
      pkg.terms.push({
        id: `term${i}_${k}`,
        term: `m${i}_${k}`,
        type: "metric",
      });
    pkg.verifiedQueries.queries.push({ id: `q${i}`, name: `q${i}` });
    if (i > 0)
      pkg.joins.push({ id: `j${i}`, source: `e${i}`, target: `e${i - 1}` });
  }
  return pkg;
}

let tables = 1;
let graph = graphModule.buildGraph(docModule.readPackage(makePackage(tables)));
while (graph.nodes.length < target) {
  tables++;
  graph = graphModule.buildGraph(docModule.readPackage(makePackage(tables)));
}
console.log(`graph: ${graph.nodes.length} nodes, ${graph.edges.length} edges`);

function measure(name, run, repeats = 5) {
  const times = [];
  for (let r = 0; r < repeats; r++) {
    const start = performance.now();
    const out = run();
    times.push(performance.now() - start);
    if (out.nodes.length === 0) throw new Error(`${name} placed nothing`);
  }
  times.sort((a, b) => a - b);
  console.log(
    `${name.padEnd(34)} median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, longest task ${times[times.length - 1].toFixed(1)} ms`,
  );
}

const options = {
  layoutMode: "auto",
  viewportWidth: 1200,
  viewportHeight: 800,
  random: seededRandom(1),
};
measure("structured", () => layouts.structured(graph, options));
measure("flow (dagre)", () => layouts.flow(graph), 3);
measure("force (falls back above 80 nodes)", () =>
  layouts.force(graph, options),
);
measure("focus", () =>
  layouts.focus(graph, { ...options, selectedNodeId: graph.nodes[1].id }),
);
const small = { nodes: graph.nodes.slice(0, 80), edges: graph.edges };
measure("force at its 80-node cap", () =>
  layouts.force(small, { ...options, random: seededRandom(2) }),
);
await vite.close();
