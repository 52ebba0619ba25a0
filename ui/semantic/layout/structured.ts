import type { NodeKind } from '../model/graph';
import { place } from './sizes';
import {
  DEFAULT_VIEWPORT,
  type LayoutEdgeIn,
  type LayoutInput,
  type LayoutNodeIn,
  type LayoutOptions,
  type Placed,
} from './types';

const OFFSETS: Partial<Record<NodeKind, [number, number]>> = {
  term: [-160, -40],
  scenario: [160, 80],
  'causal-template': [-160, 80],
  'verified-query': [160, -40],
  'hypothesis-template': [-240, 160],
  check: [240, 160],
  interface: [-80, -160],
  'dimension-ref': [80, -160],
};

function tableOf(node: LayoutNodeIn): string {
  const t = node.metadata?.table;
  return typeof t === 'string' ? t : '';
}

/**
 * Tables in a row, their entities above and metrics below, everything else beside its
 * neighbour. Entities and metrics whose table has no node of its own (a preset without
 * tables) are drawn too: grouped by table name in further columns after the real tables, so
 * that a metric view never opens empty.
 */
export function structuredLayout<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
  options: Partial<LayoutOptions> = {},
): { nodes: Placed<N>[]; edges: E[] } {
  const { nodes, edges } = input;
  const width = options.viewportWidth || DEFAULT_VIEWPORT.width;
  const big = nodes.length > 20;
  const G = big ? 180 : 120;
  const tables = nodes.filter((n) => n.kind === 'table');
  const K = tables.length > 0 ? Math.max(200, width / tables.length) : 200;
  const pos = new Map<string, { x: number; y: number }>();

  const pack = nodes.find((n) => n.kind === 'pack');
  if (pack) pos.set(pack.id, { x: ((tables.length - 1) * K) / 2, y: -3 * G });

  const column = new Map<string, number>();
  tables.forEach((t, i) => {
    pos.set(t.id, { x: i * K, y: 0 });
    if (!column.has(t.label)) column.set(t.label, i);
  });
  let nextColumn = tables.length;
  const used = new Map<number, { entities: number; metrics: number }>();
  for (const n of nodes) {
    if (n.kind !== 'entity' && n.kind !== 'metric') continue;
    const table = tableOf(n);
    let col = column.get(table);
    if (col === undefined) {
      col = nextColumn++;
      column.set(table, col);
    }
    const count = used.get(col) ?? { entities: 0, metrics: 0 };
    if (n.kind === 'entity') {
      const e = count.entities++;
      pos.set(n.id, { x: col * K + 80 * e, y: -G - 60 * e });
    } else {
      const e = count.metrics++;
      pos.set(n.id, { x: col * K + 80 * e, y: G + 60 * e });
    }
    used.set(col, count);
  }

  const scale = big ? 1.5 : 1;
  const stepFive = new Set<string>();
  for (const n of nodes) {
    const offset = OFFSETS[n.kind];
    if (!offset || pos.has(n.id)) continue;
    const out = edges.find((e) => e.source === n.id);
    const anchor = out ? out.target : edges.find((e) => e.target === n.id)?.source;
    const base = (anchor && pos.get(anchor)) || { x: 0, y: 0 };
    let x = base.x + offset[0] * scale;
    let y = base.y + offset[1] * scale;
    if (stepFive.has(`${x},${y}`)) {
      x += 40;
      y += 40;
    }
    stepFive.add(`${x},${y}`);
    pos.set(n.id, { x, y });
  }

  const placed: Placed<N>[] = [];
  for (const n of nodes) {
    const p = pos.get(n.id);
    if (p) placed.push(place(n, p.x, p.y));
  }
  return { nodes: placed, edges };
}
