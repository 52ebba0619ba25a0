import type { PackageDocs } from './document';
import { allSynonyms } from './document';
import { translate } from '../../i18n';

export type NodeKind =
  | 'pack'
  | 'table'
  | 'interface'
  | 'entity'
  | 'metric'
  | 'dimension-ref'
  | 'term'
  | 'check'
  | 'scenario'
  | 'verified-query'
  | 'causal-template'
  | 'hypothesis-template';

export type EdgeKind =
  | 'entity-base-table'
  | 'entity-implements-interface'
  | 'metric-on-table'
  | 'metric-relates-dimension'
  | 'pack-default-table'
  | 'pack-default-metric'
  | 'pack-default-dimension'
  | 'join'
  | 'term-ref-metric'
  | 'term-ref-dimension'
  | 'check-binds-query'
  | 'scenario-pref-metric'
  | 'scenario-req-table'
  | 'scenario-uses-check'
  | 'query-can-support'
  | 'query-can-refute'
  | 'causal-trigger'
  | 'causal-generates-hypothesis'
  | 'causal-verifies'
  | 'check-sequence';

export interface GraphNode {
  id: string;
  kind: NodeKind;
  label: string;
  detail?: string;
  metadata: Record<string, unknown>;
}

export interface GraphEdge {
  id: string;
  kind: EdgeKind;
  source: string;
  target: string;
  label: string;
  dashed: boolean;
  metadata: Record<string, unknown>;
}

export interface SemanticGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export type ShapeName =
  'stadium' | 'rectangle' | 'rounded' | 'pill-hexagon' | 'circle' | 'diamond' | 'parallelogram';
export type KindGroup = 'core' | 'analysis' | 'schema';

export interface KindStyle {
  color: string;
  shape: ShapeName;
  width: number;
  height: number;
  group: KindGroup;
}

/** A node kind's display name, fixed as the semantic layer's own vocabulary; worded when drawn. */
function edgeLabel(name: string): string {
  return translate(`semanticGraph.edge.${name}`);
}

export function kindName(kind: NodeKind): string {
  return translate(`semanticGraph.kind.${kind}`);
}

export const NODE_STYLES: Record<NodeKind, KindStyle> = {
  pack: { color: '#f8fafc', shape: 'stadium', width: 120, height: 40, group: 'core' },
  table: { color: '#64748b', shape: 'rectangle', width: 140, height: 44, group: 'core' },
  entity: { color: '#3b82f6', shape: 'rounded', width: 140, height: 48, group: 'core' },
  metric: { color: '#22c55e', shape: 'pill-hexagon', width: 140, height: 48, group: 'core' },
  term: { color: '#8b5cf6', shape: 'circle', width: 80, height: 80, group: 'core' },
  scenario: { color: '#ec4899', shape: 'stadium', width: 140, height: 40, group: 'core' },
  'causal-template': {
    color: '#f59e0b',
    shape: 'diamond',
    width: 100,
    height: 80,
    group: 'analysis',
  },
  'verified-query': {
    color: '#06b6d4',
    shape: 'parallelogram',
    width: 150,
    height: 44,
    group: 'analysis',
  },
  'hypothesis-template': {
    color: '#a855f7',
    shape: 'rounded',
    width: 130,
    height: 44,
    group: 'analysis',
  },
  check: { color: '#ea580c', shape: 'rounded', width: 100, height: 40, group: 'analysis' },
  interface: { color: '#0ea5e9', shape: 'stadium', width: 120, height: 40, group: 'schema' },
  'dimension-ref': {
    color: '#6366f1',
    shape: 'circle',
    width: 80,
    height: 80,
    group: 'schema',
  },
};

export const NODE_KINDS = Object.keys(NODE_STYLES) as NodeKind[];

/** Darker node colours for the light appearance. */
export const LIGHT_VARIANTS: Record<string, string> = {
  '#3b82f6': '#2563eb',
  '#22c55e': '#16a34a',
  '#f59e0b': '#d97706',
  '#8b5cf6': '#7c3aed',
  '#ec4899': '#db2777',
  '#0ea5e9': '#0284c7',
  '#6366f1': '#4f46e5',
  '#f8fafc': '#334155',
  '#64748b': '#475569',
  '#ea580c': '#c2410c',
  '#06b6d4': '#0891b2',
  '#a855f7': '#9333ea',
};

export function nodeColor(kind: NodeKind, light: boolean): string {
  const c = NODE_STYLES[kind].color;
  return light ? (LIGHT_VARIANTS[c] ?? c) : c;
}

export const EDGE_COLORS: Record<EdgeKind, string> = {
  join: '#94a3b8',
  'entity-base-table': '#64748b',
  'metric-on-table': '#22c55e',
  'pack-default-table': '#3b82f6',
  'pack-default-metric': '#3b82f6',
  'pack-default-dimension': '#3b82f6',
  'term-ref-metric': '#8b5cf6',
  'term-ref-dimension': '#8b5cf6',
  'scenario-pref-metric': '#ec4899',
  'scenario-req-table': '#ec4899',
  'scenario-uses-check': '#ec4899',
  'causal-trigger': '#f59e0b',
  'causal-generates-hypothesis': '#f59e0b',
  'causal-verifies': '#f59e0b',
  'query-can-support': '#22c55e',
  'query-can-refute': '#ef4444',
  'check-binds-query': '#ea580c',
  'check-sequence': '#94a3b8',
  'entity-implements-interface': '#0ea5e9',
  'metric-relates-dimension': '#6366f1',
};

const DASHED: ReadonlySet<EdgeKind> = new Set(['query-can-support', 'query-can-refute', 'check-sequence']);
export const ANIMATED_EDGES: ReadonlySet<EdgeKind> = new Set(['causal-trigger', 'query-can-support']);

export type ViewPreset = 'overview' | 'data-model' | 'metric-semantic' | 'analysis' | 'custom';

export const PRESET_KINDS: Record<ViewPreset, readonly NodeKind[]> = {
  overview: ['pack', 'table', 'entity', 'metric', 'scenario', 'term', 'dimension-ref'],
  'data-model': ['entity', 'table', 'interface', 'dimension-ref'],
  'metric-semantic': ['metric', 'term', 'dimension-ref', 'scenario', 'pack'],
  analysis: ['scenario', 'metric', 'causal-template', 'hypothesis-template', 'verified-query', 'check'],
  custom: NODE_KINDS,
};

export const VIEW_PRESETS: readonly ViewPreset[] = [
  'overview',
  'data-model',
  'metric-semantic',
  'analysis',
  'custom',
];

function cut(s: string, n: number): string {
  return s.length > n ? `${s.slice(0, n)}...` : s;
}

/** Builds the whole graph of a package; presets filter it afterwards. */
export function buildGraph(docs: PackageDocs): SemanticGraph {
  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  const addNode = (n: GraphNode) => {
    if (!nodes.has(n.id)) nodes.set(n.id, n);
  };
  const addEdge = (
    kind: EdgeKind,
    source: string | null,
    target: string | null,
    label: string,
    id?: string,
    metadata: Record<string, unknown> = {},
  ) => {
    if (!source || !target || !nodes.has(source) || !nodes.has(target)) return;
    const edgeId = id ?? `${kind}:${source}->${target}`;
    if (edges.has(edgeId)) return;
    edges.set(edgeId, { id: edgeId, kind, source, target, label, dashed: DASHED.has(kind), metadata });
  };

  const pack = docs.pack;
  const packId = pack.domain || pack.name ? `pack-${pack.domain || pack.name}` : null;
  if (packId)
    addNode({
      id: packId,
      kind: 'pack',
      label: pack.name || pack.domain,
      metadata: { ...pack.extra, domain: pack.domain, description: pack.description },
    });

  const tableNames: string[] = [];
  for (const t of [
    ...docs.entities.map((e) => e.table),
    ...docs.metrics.map((m) => m.table),
    ...pack.defaultTables,
  ])
    if (t && !tableNames.includes(t)) tableNames.push(t);
  for (const t of tableNames) addNode({ id: `table-${t}`, kind: 'table', label: t, metadata: { name: t } });

  const interfaceNames: string[] = [];
  for (const i of docs.interfaces)
    if (i.name && !interfaceNames.includes(i.name)) interfaceNames.push(i.name);
  for (const e of docs.entities)
    for (const i of e.interfaces) if (!interfaceNames.includes(i)) interfaceNames.push(i);
  for (const name of interfaceNames) {
    const def = docs.interfaces.find((i) => i.name === name || i.id === name);
    addNode({
      id: `interface-${name}`,
      kind: 'interface',
      label: name,
      metadata: { name, description: def?.description ?? '' },
    });
  }

  for (const e of docs.entities)
    addNode({
      id: `entity-${e.id}`,
      kind: 'entity',
      label: e.name || e.id,
      metadata: { ...e.extra, table: e.table, primaryKey: e.primaryKey, description: e.description },
    });
  for (const m of docs.metrics)
    addNode({
      id: `metric-${m.id}`,
      kind: 'metric',
      label: m.name || m.id,
      detail: m.expression ? cut(m.expression, 30) : undefined,
      metadata: {
        ...m.extra,
        table: m.table,
        expression: m.expression,
        description: m.description,
        aggregationType: m.aggregationType,
      },
    });

  const dimNames: string[] = [];
  const addDim = (d: string) => {
    if (d && !dimNames.includes(d)) dimNames.push(d);
  };
  docs.metrics.forEach((m) => m.relatedDimensions.forEach(addDim));
  pack.defaultDimensions.forEach(addDim);
  docs.terms.filter((t) => t.type === 'dimension').forEach((t) => addDim(t.term));
  for (const d of dimNames)
    addNode({ id: `dim-${d}`, kind: 'dimension-ref', label: d, metadata: { name: d } });

  for (const t of docs.terms)
    addNode({
      id: `term-${t.id}`,
      kind: 'term',
      label: t.term || t.id,
      metadata: { ...t.extra, type: t.type, synonyms: allSynonyms(t).join(', '), description: t.description },
    });
  docs.checks.forEach((c, i) => {
    const id = c.id || c.name || `check-${i}`;
    addNode({
      id: `check-${id}`,
      kind: 'check',
      label: c.name || id,
      metadata: { ...c.extra, type: c.type, queryId: c.queryId, condition: c.condition },
    });
  });
  for (const s of docs.playbooks) {
    const id = s.id || s.name;
    if (id)
      addNode({
        id: `scenario-${id}`,
        kind: 'scenario',
        label: s.name || id,
        metadata: { ...s.extra, description: s.description },
      });
  }
  for (const q of docs.verifiedQueries)
    if (q.id)
      addNode({
        id: `query-${q.id}`,
        kind: 'verified-query',
        label: q.name || q.id,
        metadata: { ...q.extra, description: q.description, category: q.category },
      });
  for (const c of docs.causalTemplates) {
    if (!c.id) continue;
    addNode({
      id: `causal-${c.id}`,
      kind: 'causal-template',
      label: c.triggerMetric || c.id,
      metadata: { ...c.extra, triggerCondition: c.triggerCondition },
    });
    for (const h of c.generatedHypotheses) {
      const key = h.dimension || h.template;
      if (!key) continue;
      addNode({
        id: `hypo-${c.id}-${key}`,
        kind: 'hypothesis-template',
        label: h.dimension || h.template,
        metadata: { dimension: h.dimension, template: h.template },
      });
    }
  }

  // Lookups for references.
  const metricRef = (ref: string): string | null => {
    const m =
      docs.metrics.find((x) => x.id === ref) ??
      docs.metrics.find((x) => x.name === ref) ??
      docs.metrics.find((x) => allSynonyms(x).includes(ref));
    return m ? `metric-${m.id}` : null;
  };
  const tableNode = (t: string): string | null => (nodes.has(`table-${t}`) ? `table-${t}` : null);
  const entitySide = (ref: string, table: string): string | null => {
    const e =
      docs.entities.find((x) => x.id === ref) ??
      docs.entities.find((x) => x.name === ref) ??
      docs.entities.find((x) => x.table === ref) ??
      (table ? docs.entities.find((x) => x.table === table) : undefined);
    if (e) return `entity-${e.id}`;
    return tableNode(ref) ?? (table ? tableNode(table) : null);
  };
  const labelOf = (id: string | null) => (id ? (nodes.get(id)?.label ?? '') : '');

  for (const e of docs.entities) {
    addEdge('entity-base-table', `entity-${e.id}`, tableNode(e.table), edgeLabel('baseTable'));
    for (const i of e.interfaces)
      addEdge('entity-implements-interface', `entity-${e.id}`, `interface-${i}`, edgeLabel('implements'));
  }
  for (const m of docs.metrics) {
    addEdge('metric-on-table', `metric-${m.id}`, tableNode(m.table), edgeLabel('computedOn'));
    for (const d of m.relatedDimensions)
      addEdge('metric-relates-dimension', `metric-${m.id}`, `dim-${d}`, edgeLabel('relatesDimension'));
  }
  if (packId) {
    for (const t of pack.defaultTables)
      addEdge('pack-default-table', packId, tableNode(t), edgeLabel('defaultTable'));
    for (const m of pack.defaultMetrics)
      addEdge('pack-default-metric', packId, metricRef(m), edgeLabel('defaultMetric'));
    for (const d of pack.defaultDimensions)
      addEdge('pack-default-dimension', packId, `dim-${d}`, edgeLabel('defaultDimension'));
  }
  for (const j of docs.joins) {
    const source = entitySide(j.source, j.leftTable);
    const target = entitySide(j.target, j.rightTable);
    const left = labelOf(source);
    const right = labelOf(target);
    addEdge(
      'join',
      source,
      target,
      left && right ? `${left}↔${right}` : edgeLabel('join'),
      j.id || undefined,
      {
        joinType: j.joinType,
        condition: j.condition,
        description: j.description,
        leftTable: j.leftTable,
        rightTable: j.rightTable,
      },
    );
  }
  for (const t of docs.terms) {
    const termId = `term-${t.id}`;
    if (t.type === 'metric') {
      addEdge(
        'term-ref-metric',
        termId,
        metricRef(t.term) ?? allSynonyms(t).map(metricRef).find(Boolean) ?? null,
        edgeLabel('metricTerm'),
      );
    } else if (t.type === 'dimension') {
      addEdge('term-ref-dimension', termId, `dim-${t.term}`, edgeLabel('dimensionTerm'));
    } else if (t.type === 'table') {
      const words = [t.term, ...allSynonyms(t)];
      const table = tableNames.find((n) => words.some((w) => n === w || n.endsWith(`.${w}`)));
      addEdge('term-ref-dimension', termId, table ? `table-${table}` : null, edgeLabel('tableTerm'));
    }
  }
  const queryNode = (ref: string) => (nodes.has(`query-${ref}`) ? `query-${ref}` : null);
  const checkIds: string[] = [];
  docs.checks.forEach((c, i) => {
    const id = `check-${c.id || c.name || `check-${i}`}`;
    checkIds.push(id);
    if (c.queryId) addEdge('check-binds-query', id, queryNode(c.queryId), edgeLabel('bindsQuery'));
    for (const o of c.outputs) {
      const q = queryNode(o);
      if (q) addEdge('check-binds-query', id, q, edgeLabel('bindsQuery'));
      else addEdge('term-ref-metric', id, metricRef(o), edgeLabel('outputMetric'));
    }
  });
  for (const s of docs.playbooks) {
    const id = s.id || s.name;
    if (!id) continue;
    const sid = `scenario-${id}`;
    for (const m of s.preferredMetrics)
      addEdge('scenario-pref-metric', sid, metricRef(m), edgeLabel('preferredMetric'));
    for (const t of s.requiredTables)
      addEdge('scenario-req-table', sid, tableNode(t), edgeLabel('requiredTable'));
    for (const c of s.checks)
      addEdge(
        'scenario-uses-check',
        sid,
        nodes.has(`check-${c}`) ? `check-${c}` : null,
        edgeLabel('usesCheck'),
      );
  }
  const hypothesisRef = (ref: string): string[] => {
    const out: string[] = [];
    for (const c of docs.causalTemplates)
      for (const h of c.generatedHypotheses) {
        const key = h.dimension || h.template;
        if (!key) continue;
        if (ref === h.dimension || ref === h.template || ref === `${c.id}-${key}`)
          out.push(`hypo-${c.id}-${key}`);
      }
    return out;
  };
  for (const q of docs.verifiedQueries) {
    if (!q.id) continue;
    for (const r of q.canSupport)
      for (const h of hypothesisRef(r))
        addEdge('query-can-support', `query-${q.id}`, h, edgeLabel('canSupport'));
    for (const r of q.canRefute)
      for (const h of hypothesisRef(r))
        addEdge('query-can-refute', `query-${q.id}`, h, edgeLabel('canRefute'));
  }
  for (const c of docs.causalTemplates) {
    if (!c.id) continue;
    const cid = `causal-${c.id}`;
    addEdge('causal-trigger', cid, metricRef(c.triggerMetric), edgeLabel('triggerMetric'));
    for (const h of c.generatedHypotheses) {
      const key = h.dimension || h.template;
      if (key)
        addEdge('causal-generates-hypothesis', cid, `hypo-${c.id}-${key}`, edgeLabel('generatesHypothesis'));
    }
    for (const qid of Object.values(c.verificationQueries))
      addEdge('causal-verifies', cid, queryNode(qid), edgeLabel('verifiesQuery'));
  }
  checkIds.forEach((from, i) => {
    const to = checkIds[i + 1];
    if (to) addEdge('check-sequence', from, to, edgeLabel('checkSequence'), `check-sequence:${from}->${to}`);
  });

  return { nodes: [...nodes.values()], edges: [...edges.values()] };
}

/** Keeps the preset's kinds and the edges between kept nodes. */
export function applyPreset(graph: SemanticGraph, preset: ViewPreset): SemanticGraph {
  const kinds = new Set(PRESET_KINDS[preset]);
  const nodes = graph.nodes.filter((n) => kinds.has(n.kind));
  const ids = new Set(nodes.map((n) => n.id));
  return { nodes, edges: graph.edges.filter((e) => ids.has(e.source) && ids.has(e.target)) };
}

export interface GraphCounts {
  nodes: number;
  edges: number;
  nodesByKind: Partial<Record<NodeKind, number>>;
  edgesByKind: Partial<Record<EdgeKind, number>>;
}

export function countGraph(graph: SemanticGraph): GraphCounts {
  const nodesByKind: Partial<Record<NodeKind, number>> = {};
  const edgesByKind: Partial<Record<EdgeKind, number>> = {};
  for (const n of graph.nodes) nodesByKind[n.kind] = (nodesByKind[n.kind] ?? 0) + 1;
  for (const e of graph.edges) edgesByKind[e.kind] = (edgesByKind[e.kind] ?? 0) + 1;
  return { nodes: graph.nodes.length, edges: graph.edges.length, nodesByKind, edgesByKind };
}
