/**
 * The provenance graph of a run as the insight routes answer it: the question, the hypotheses,
 * the queries with their results and the conclusion, linked. Read defensively: the graph comes
 * either from an analysis session or from the run's own record, and type names may come in
 * either case.
 */

export interface ProvenanceNode {
  id: string;
  type: string;
  label: string;
  status: string;
  confidence: number | null;
  confidenceLevel: string;
  detail: string;
  color: string;
}

export interface ProvenanceLink {
  source: string;
  target: string;
  label: string;
}

export interface ProvenanceGraph {
  sessionId: string;
  nodes: ProvenanceNode[];
  links: ProvenanceLink[];
}

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

export const PROVENANCE_TYPES = ['QUESTION', 'HYPOTHESIS', 'QUERY', 'EVIDENCE', 'INFERENCE', 'CONCLUSION'];

const LAYER: Record<string, number> = {
  QUESTION: 0,
  HYPOTHESIS: 1,
  QUERY: 2,
  EVIDENCE: 2,
  INFERENCE: 3,
  CONCLUSION: 3,
};

const FILL: Record<string, string> = {
  QUESTION: '#3b82f6',
  QUERY: '#3b82f6',
  HYPOTHESIS: '#6b7280',
  EVIDENCE: '#6b7280',
  INFERENCE: '#8b5cf6',
  CONCLUSION: '#8b5cf6',
};

const STATUS_MARK: Record<string, string> = {
  SUPPORTED: '✓',
  REFUTED: '✗',
  INCONCLUSIVE: '?',
  PROPOSED: '○',
  TESTING: '◌',
};

/** A colour the graph may paint with: a hex colour, else nothing (the type's own is used). */
function safeColor(v: unknown): string {
  const c = text(v).trim();
  return /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : '';
}

/** The answer of the provenance read; anything unreadable gives empty lists. */
export function readProvenanceGraph(raw: unknown): ProvenanceGraph {
  const r = isObj(raw) ? raw : {};
  const nodes: ProvenanceNode[] = [];
  const ids = new Set<string>();
  for (const n of Array.isArray(r.nodes) ? r.nodes : []) {
    if (!isObj(n)) continue;
    const id = text(n.id);
    if (!id || ids.has(id)) continue;
    ids.add(id);
    const confidence =
      typeof n.confidence === 'number' && Number.isFinite(n.confidence) ? n.confidence : null;
    nodes.push({
      id,
      type: text(n.type).toUpperCase(),
      label: text(n.label),
      status: text(n.status).toUpperCase(),
      confidence,
      confidenceLevel: text(n.confidenceLevel),
      detail: text(n.detail),
      color: safeColor(n.color),
    });
  }
  const links: ProvenanceLink[] = [];
  for (const l of Array.isArray(r.links) ? r.links : []) {
    if (!isObj(l)) continue;
    const source = text(l.source);
    const target = text(l.target);
    // A link to a node the graph does not hold has nothing to point at.
    if (ids.has(source) && ids.has(target)) links.push({ source, target, label: text(l.label) });
  }
  return { sessionId: text(r.sessionId), nodes, links };
}

export function layerOf(type: string): number {
  return LAYER[type] ?? 3;
}

export function fillOf(node: Pick<ProvenanceNode, 'type' | 'color'>): string {
  return node.color || FILL[node.type] || '#8b5cf6';
}

export function statusMark(status: string): string {
  return STATUS_MARK[status] ?? '';
}

/** Node positions: one row per present layer, the nodes of a row spread evenly across. */
export function layoutProvenance(
  nodes: readonly Pick<ProvenanceNode, 'id' | 'type'>[],
  width: number,
): Map<string, { x: number; y: number }> {
  const w = width > 0 ? width : 800;
  const byLayer = new Map<number, string[]>();
  for (const n of nodes) {
    const layer = layerOf(n.type);
    byLayer.set(layer, [...(byLayer.get(layer) ?? []), n.id]);
  }
  const out = new Map<string, { x: number; y: number }>();
  [...byLayer.keys()]
    .sort((a, b) => a - b)
    .forEach((layer, rank) => {
      const row = byLayer.get(layer) ?? [];
      row.forEach((id, i) => out.set(id, { x: (w / (row.length + 1)) * (i + 1), y: 40 + 100 * rank }));
    });
  return out;
}

/** The confidence level: the server's word, else from the score. */
export function confidenceLevelOf(node: Pick<ProvenanceNode, 'confidence' | 'confidenceLevel'>): string {
  if (node.confidenceLevel) return node.confidenceLevel;
  const c = node.confidence ?? 0;
  return c >= 0.7 ? '高' : c >= 0.4 ? '中等' : '低';
}

export function confidenceColor(level: string): string {
  if (level === '高' || level === '较高') return '#22c55e';
  if (level === '中等') return '#eab308';
  return '#ef4444';
}

/**
 * A label cut to `limit` characters with "..." — by characters, not UTF-16 units, so that an
 * emoji or a rare ideograph is never split in half.
 */
export function cutLabel(label: string, limit = 30): string {
  const chars = Array.from(label);
  return chars.length > limit ? `${chars.slice(0, limit).join('')}...` : label;
}
