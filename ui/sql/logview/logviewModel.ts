/**
 * The job diagnostics record and what the view draws from it: the execution graph (from the
 * task-detail document, else from the task summary), stage shares, skew and read/write totals.
 */

import { translate } from '../../i18n';

export interface LogviewStage {
  name: string;
  finishedPercentage: number;
  terminatedWorkers: number;
  totalWorkers: number;
  inputRecords: number;
  outputRecords: number;
}

export interface LogviewRecord {
  logviewUrl?: string;
  instanceId?: string;
  status?: string;
  duration?: number;
  taskSummary?: string;
  taskDetailJson?: string;
  stages?: LogviewStage[];
}

export type NodeKind = 'source' | 'map' | 'reduce' | 'join' | 'sink';

export interface GraphNode {
  id: string;
  fullName: string;
  type: NodeKind;
  label: string;
  workerCount: number;
  inputRecords: number;
  outputRecords: number;
  writerBytes: number;
  skewRatio: number;
  /** Input and output nodes: how many tables they stand for. */
  tableCount?: number;
}

export interface GraphEdge {
  from: string;
  to: string;
  records: number;
}

export interface JobGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  layers: GraphNode[][];
}

type Json = unknown;
type JsonObject = Record<string, Json>;

function isObject(v: Json): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A statistic: a number is itself, a list its first element, a map the sum of its values. */
export function statValue(v: Json): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (Array.isArray(v)) return v.length === 0 ? 0 : statValue(v[0]);
  if (isObject(v)) return Object.values(v).reduce<number>((s, x) => s + statValue(x), 0);
  return 0;
}

export function parseJson(text: string | undefined): Json | undefined {
  if (!text) return undefined;
  try {
    return JSON.parse(text) as Json;
  } catch {
    return undefined;
  }
}

export interface TaskSummary {
  stages: Record<string, JsonObject>;
  inputs: Record<string, Json>;
  outputs: Record<string, Json>;
  cost: { cpu: number; memory: number; input: number };
}

export function readSummary(doc: Json): TaskSummary | null {
  if (!isObject(doc)) return null;
  const obj = (v: Json) => (isObject(v) ? v : {});
  const stages: Record<string, JsonObject> = {};
  for (const [name, stats] of Object.entries(obj(doc.Stages))) stages[name] = obj(stats);
  const cost = obj(doc.Cost);
  return {
    stages,
    inputs: obj(doc.Inputs),
    outputs: obj(doc.Outputs),
    cost: { cpu: statValue(cost.CPU), memory: statValue(cost.Memory), input: statValue(cost.Input) },
  };
}

/** The leading capital letter and digits of a stage name, else its first `fallback` characters. */
export function shortId(name: string, fallback = 8): string {
  const m = /^[A-Z]\d+/.exec(name);
  return m ? m[0] : name.slice(0, fallback);
}

export function stageKind(id: string): NodeKind {
  switch (id.charAt(0)) {
    case 'M':
      return 'map';
    case 'J':
      return 'join';
    default:
      return 'reduce';
  }
}

const KIND_LABEL: Record<NodeKind, string> = {
  source: 'Input',
  map: 'Map',
  reduce: 'Reduce',
  join: 'Join',
  sink: 'Output',
};

/** max/avg of the workers' input, from the [max, avg] pairs of InputRecordCountStats. */
export function skewRatio(stats: JsonObject): number {
  const raw = stats.InputRecordCountStats;
  if (!isObject(raw)) return 0;
  let top = 0;
  let bottom = 0;
  let any = false;
  for (const v of Object.values(raw)) {
    if (Array.isArray(v) && v.length >= 2 && typeof v[0] === 'number' && typeof v[1] === 'number') {
      top += v[0];
      bottom += v[1];
      any = true;
    }
  }
  return !any || bottom === 0 ? 0 : top / bottom;
}

export function stageNode(name: string, stats: JsonObject, workerCount?: number): GraphNode {
  const id = shortId(name);
  const type = stageKind(id);
  const workers = stats.WorkerCount !== undefined ? statValue(stats.WorkerCount) : (workerCount ?? 1);
  return {
    id,
    fullName: name,
    type,
    label: `${KIND_LABEL[type]} (${id})`,
    workerCount: workers,
    inputRecords: statValue(stats.InputRecordCountStats ?? stats.InputRecordCounts),
    outputRecords: statValue(stats.OutputRecordCounts),
    writerBytes: statValue(stats.WriterBytes),
    skewRatio: skewRatio(stats),
  };
}

function firstElements(map: Record<string, Json>): number {
  return Object.values(map).reduce<number>(
    (s, v) => s + (Array.isArray(v) ? statValue(v[0]) : statValue(v)),
    0,
  );
}

function tableNode(kind: 'source' | 'sink', count: number, records: number): GraphNode {
  return {
    id: kind === 'source' ? '__input__' : '__output__',
    fullName: kind === 'source' ? '__input__' : '__output__',
    type: kind,
    label: translate(kind === 'source' ? 'logview.inputTablesCount' : 'logview.outputTablesCount', { count }),
    workerCount: 0,
    inputRecords: kind === 'sink' ? records : 0,
    outputRecords: kind === 'source' ? records : 0,
    writerBytes: 0,
    skewRatio: 0,
    tableCount: count,
  };
}

const stageNumber = (name: string) => {
  const n = parseInt(name.slice(1), 10);
  return Number.isNaN(n) ? Number.MAX_SAFE_INTEGER : n;
};

function joinLayers(layers: GraphNode[][]): GraphEdge[] {
  const edges: GraphEdge[] = [];
  for (let k = 0; k + 1 < layers.length; k++) {
    for (const from of layers[k]!) {
      for (const to of layers[k + 1]!) {
        edges.push({ from: from.id, to: to.id, records: from.outputRecords || to.inputRecords });
      }
    }
  }
  return edges;
}

export function graphFromSummary(summary: TaskSummary): JobGraph | null {
  const names = Object.keys(summary.stages).sort((a, b) => stageNumber(a) - stageNumber(b));
  if (names.length === 0) return null;
  const stages = names.map((n) => stageNode(n, summary.stages[n]!));
  const layers: GraphNode[][] = [];
  const inputs = Object.keys(summary.inputs);
  const outputs = Object.keys(summary.outputs);
  if (inputs.length > 0) layers.push([tableNode('source', inputs.length, firstElements(summary.inputs))]);
  const maps = stages.filter((s) => s.type === 'map');
  const others = stages.filter((s) => s.type !== 'map');
  if (maps.length > 0) layers.push(maps);
  if (others.length > 0) layers.push(others);
  if (outputs.length > 0) layers.push([tableNode('sink', outputs.length, firstElements(summary.outputs))]);
  return { nodes: layers.flat(), edges: joinLayers(layers), layers };
}

function findDag(doc: Json): JsonObject | null {
  if (!isObject(doc)) return null;
  const candidates = [
    isObject(doc.RUVO) ? doc.RUVO.TarvoJobDag : undefined,
    doc.TarvoJobDag,
    doc.mapReduceDag,
  ];
  for (const c of candidates) if (isObject(c)) return c;
  return null;
}

export function graphFromDetail(detail: Json, summary: TaskSummary | null): JobGraph | null {
  const dag = findDag(detail);
  if (!dag) return null;
  const rawNodes = Array.isArray(dag.nodes) ? dag.nodes : Array.isArray(dag.vertices) ? dag.vertices : [];
  const statsById = new Map<string, [string, JsonObject]>();
  for (const [name, stats] of Object.entries(summary?.stages ?? {}))
    statsById.set(shortId(name), [name, stats]);
  const nodes: GraphNode[] = [];
  const preds = new Map<string, string[]>();
  for (const raw of rawNodes) {
    if (!isObject(raw)) continue;
    const name = typeof raw.name === 'string' ? raw.name : typeof raw.id === 'string' ? raw.id : null;
    if (!name) continue;
    const id = shortId(name);
    if (nodes.some((n) => n.id === id)) continue;
    const found = statsById.get(id);
    const workers = typeof raw.workerCount === 'number' ? raw.workerCount : undefined;
    const node = stageNode(found?.[0] ?? name, found?.[1] ?? {}, workers);
    nodes.push(node);
    const list = [raw.dependencies, raw.parents, raw.inputs].find(Array.isArray) ?? [];
    preds.set(
      id,
      list
        .map((p) => (typeof p === 'string' ? p : isObject(p) ? (p.name ?? p.id) : null))
        .filter((p): p is string => typeof p === 'string')
        .map((p) => shortId(p)),
    );
  }
  if (nodes.length === 0) return null;
  const known = new Set(nodes.map((n) => n.id));
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const edges: GraphEdge[] = [];
  for (const n of nodes) {
    for (const p of preds.get(n.id) ?? []) {
      if (!known.has(p) || p === n.id) continue;
      const from = byId.get(p)!;
      edges.push({ from: p, to: n.id, records: from.outputRecords || n.inputRecords });
    }
  }
  // Layers by peeling: sources first, then whatever all of whose predecessors are placed.
  const incoming = new Map<string, string[]>();
  for (const e of edges) incoming.set(e.to, [...(incoming.get(e.to) ?? []), e.from]);
  const placed = new Set<string>();
  const stageLayers: GraphNode[][] = [];
  let layer = nodes.filter((n) => !incoming.has(n.id));
  while (layer.length > 0) {
    stageLayers.push(layer);
    for (const n of layer) placed.add(n.id);
    const last = new Set(layer.map((n) => n.id));
    layer = nodes.filter(
      (n) =>
        !placed.has(n.id) &&
        (incoming.get(n.id) ?? []).some((p) => last.has(p)) &&
        (incoming.get(n.id) ?? []).every((p) => placed.has(p)),
    );
  }
  const rest = nodes.filter((n) => !placed.has(n.id));
  if (rest.length > 0) stageLayers.push(rest);

  const layers = [...stageLayers];
  const allEdges = [...edges];
  const inputs = Object.keys(summary?.inputs ?? {});
  const outputs = Object.keys(summary?.outputs ?? {});
  if (inputs.length > 0) {
    const source = tableNode('source', inputs.length, firstElements(summary!.inputs));
    layers.unshift([source]);
    for (const n of stageLayers[0]!) allEdges.push({ from: source.id, to: n.id, records: n.inputRecords });
  }
  if (outputs.length > 0) {
    const sink = tableNode('sink', outputs.length, firstElements(summary!.outputs));
    layers.push([sink]);
    const feeding = new Set(edges.map((e) => e.from));
    for (const n of stageLayers[stageLayers.length - 1]!) {
      if (!feeding.has(n.id)) allEdges.push({ from: n.id, to: sink.id, records: n.outputRecords });
    }
  }
  return { nodes: layers.flat(), edges: allEdges, layers };
}

export function buildGraph(record: LogviewRecord): JobGraph | null {
  const summary = readSummary(parseJson(record.taskSummary));
  const detail = parseJson(record.taskDetailJson);
  return (
    (detail !== undefined ? graphFromDetail(detail, summary) : null) ??
    (summary ? graphFromSummary(summary) : null)
  );
}

export const NODE_WIDTH = 140;
export const NODE_HEIGHT = 64;
const LAYER_STEP = 220;
const NODE_STEP = 80;

export interface Placed {
  node: GraphNode;
  x: number;
  y: number;
}

export function layout(graph: JobGraph): { width: number; height: number; placed: Map<string, Placed> } {
  const largest = Math.max(...graph.layers.map((l) => l.length));
  const height = Math.max(largest * NODE_STEP - 16 + 40, 120);
  const width = graph.layers.length * LAYER_STEP - 80 + 40;
  const placed = new Map<string, Placed>();
  graph.layers.forEach((layer, k) => {
    const span = layer.length * NODE_STEP - 16;
    const top = (height - span) / 2;
    layer.forEach((node, i) => placed.set(node.id, { node, x: 20 + k * LAYER_STEP, y: top + i * NODE_STEP }));
  });
  return { width, height, placed };
}

/** Counts as B, M, K with one decimal. */
export function compactCount(n: number): string {
  const abs = Math.abs(n);
  if (abs >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (abs >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (abs >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  return String(n);
}

export type SkewLevel = 'none' | 'warning' | 'severe';
export function skewLevel(ratio: number): SkewLevel {
  if (ratio > 10) return 'severe';
  if (ratio > 3) return 'warning';
  return 'none';
}

export interface ShareSegment {
  label: string;
  value: number;
  /** Percentage width, at least 2. */
  width: number;
  showLabel: boolean;
  colour: number;
}

const SHARE_KIND: Record<string, string> = { M: 'Map', R: 'Reduce', J: 'Join' };

export function shareSegments(stages: { name: string; value: number }[]): ShareSegment[] {
  const total = stages.reduce((s, x) => s + x.value, 0);
  return stages.map((s, i) => {
    const id = shortId(s.name, 6);
    const share = total > 0 ? (s.value / total) * 100 : 0;
    return {
      label: `${SHARE_KIND[id.charAt(0)] ?? 'Stage'} (${id})`,
      value: s.value,
      width: Math.max(2, share),
      showLabel: share >= 12,
      colour: i,
    };
  });
}

export interface ReadWrite {
  inputRecords: number;
  outputRecords: number;
  writerBytes: number;
  inputTables: { name: string; records: number; bytes: number }[];
}

function lastStage(summary: TaskSummary): JsonObject | undefined {
  const names = Object.keys(summary.stages).sort((a, b) => stageNumber(a) - stageNumber(b));
  const last = names[names.length - 1];
  return last === undefined ? undefined : summary.stages[last];
}

export function readWrite(summary: TaskSummary): ReadWrite {
  const stages = Object.values(summary.stages);
  const sum = (f: (s: JsonObject) => Json) => stages.reduce((t, s) => t + statValue(f(s)), 0);
  const inputTables = Object.entries(summary.inputs).map(([name, v]) => ({
    name,
    records: Array.isArray(v) ? statValue(v[0]) : statValue(v),
    bytes: Array.isArray(v) && v.length > 1 ? statValue(v[1]) : 0,
  }));
  return {
    inputRecords:
      inputTables.length > 0
        ? firstElements(summary.inputs)
        : sum((s) => s.InputRecordCountStats ?? s.InputRecordCounts),
    // Without output tables the job's output is what its last stage hands on.
    outputRecords:
      Object.keys(summary.outputs).length > 0
        ? firstElements(summary.outputs)
        : statValue(lastStage(summary)?.OutputRecordCounts),
    writerBytes: sum((s) => s.WriterBytes),
    inputTables,
  };
}
