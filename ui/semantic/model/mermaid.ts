import {
  EDGE_COLORS,
  NODE_KINDS,
  NODE_STYLES,
  type EdgeKind,
  type NodeKind,
  type SemanticGraph,
} from './graph';

export type MermaidDirection = 'TD' | 'LR';

const BRACKETS: Partial<Record<NodeKind, [string, string]>> = {
  pack: ['([', '])'],
  scenario: ['([', '])'],
  interface: ['([', '])'],
  term: ['(', ')'],
  'dimension-ref': ['(', ')'],
  'causal-template': ['{', '}'],
};

const ARROWS: Partial<Record<EdgeKind, string>> = {
  'causal-trigger': '==>',
  'causal-generates-hypothesis': '==>',
  'query-can-support': '==>',
  'causal-verifies': '-.->',
  'check-sequence': '-.->',
  'query-can-refute': '--x',
};

const ESCAPES: Record<string, string> = {
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  '&': '&amp;',
  '#': '&#35;',
  '|': '&#124;',
  '{': '&#123;',
  '}': '&#125;',
};

/** Labels are quoted and escaped, so nothing in a package can leave its label. */
export function escapeLabel(label: string): string {
  return label.replace(/[<>"&#|{}]/g, (c) => ESCAPES[c] ?? c).slice(0, 40);
}

/** The graph as Mermaid text. */
export function toMermaid(graph: SemanticGraph, direction: MermaidDirection): string {
  const lines = [`graph ${direction}`];
  const seen = new Map<string, number>();
  const ids = new Map<string, string>();
  for (const n of graph.nodes) {
    const base = n.id.replace(/[^A-Za-z0-9_]/g, '_');
    const k = seen.get(base) ?? 0;
    seen.set(base, k + 1);
    ids.set(n.id, k === 0 ? base : `${base}_${k}`);
  }
  for (const n of graph.nodes) {
    const [open, close] = BRACKETS[n.kind] ?? ['[', ']'];
    lines.push(`  ${ids.get(n.id)}${open}"${escapeLabel(n.label)}"${close}`);
  }
  const edges = graph.edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  for (const e of edges)
    lines.push(
      `  ${ids.get(e.source)} ${ARROWS[e.kind] ?? '-->'}|"${escapeLabel(e.label)}"| ${ids.get(e.target)}`,
    );
  edges.forEach((e, i) => {
    lines.push(
      `  linkStyle ${i} stroke:${EDGE_COLORS[e.kind] ?? '#94a3b8'},stroke-width:2px${e.dashed ? ',stroke-dasharray:5 5' : ''}`,
    );
  });
  for (const kind of NODE_KINDS) {
    const c = NODE_STYLES[kind].color;
    lines.push(`  classDef ${kind.replace(/-/g, '')} fill:${c},stroke:${c},stroke-width:2px,color:#fff`);
  }
  for (const n of graph.nodes) lines.push(`  class ${ids.get(n.id)} ${n.kind.replace(/-/g, '')}`);
  return lines.join('\n');
}

/** Nodes as the renderer would count them: lines that open a node shape. */
export function countMermaidNodes(text: string): number {
  return text.split('\n').filter((l) => /^\s+[A-Za-z0-9_]+(\[|\(|\(\[|\{)/.test(l)).length;
}

export const MERMAID_RENDER_LIMIT = 30;
