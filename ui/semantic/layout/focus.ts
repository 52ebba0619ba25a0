import { place } from './sizes';
import { structuredLayout } from './structured';
import {
  DEFAULT_VIEWPORT,
  type LayoutEdgeIn,
  type LayoutInput,
  type LayoutNodeIn,
  type LayoutOptions,
  type Placed,
} from './types';

/** Rings around the selected node by distance; unreachable nodes on one outer ring. */
export function focusLayout<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
  options: Partial<LayoutOptions> = {},
): { nodes: Placed<N>[]; edges: E[] } {
  const selected = options.selectedNodeId;
  if (!selected || !input.nodes.some((n) => n.id === selected)) return structuredLayout(input, options);
  const w = options.viewportWidth || DEFAULT_VIEWPORT.width;
  const h = options.viewportHeight || DEFAULT_VIEWPORT.height;
  const cx = w / 2;
  const cy = h / 2;
  const neighbours = new Map<string, string[]>();
  for (const n of input.nodes) neighbours.set(n.id, []);
  for (const e of input.edges) {
    if (!neighbours.has(e.source) || !neighbours.has(e.target)) continue;
    neighbours.get(e.source)?.push(e.target);
    neighbours.get(e.target)?.push(e.source);
  }
  const level = new Map<string, number>([[selected, 0]]);
  const levels: string[][] = [[selected]];
  for (let L = 0; L < levels.length; L++) {
    const next: string[] = [];
    for (const id of levels[L] ?? [])
      for (const m of neighbours.get(id) ?? [])
        if (!level.has(m)) {
          level.set(m, L + 1);
          next.push(m);
        }
    if (next.length) levels.push(next);
  }
  const pos = new Map<string, { x: number; y: number }>([[selected, { x: cx, y: cy }]]);
  levels.forEach((ring, L) => {
    if (L === 0) return;
    const r = 160 * L;
    ring.forEach((id, i) => {
      const a = -Math.PI / 2 + (2 * Math.PI * i) / ring.length;
      pos.set(id, { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) });
    });
  });
  const rest = input.nodes.filter((n) => !level.has(n.id));
  const outer = levels.length * 160 + 160;
  rest.forEach((n, i) => {
    const a = (2 * Math.PI * i) / rest.length;
    pos.set(n.id, { x: cx + outer * Math.cos(a), y: cy + outer * Math.sin(a) });
  });
  const nodes = input.nodes.map((n) => {
    const p = pos.get(n.id) ?? { x: cx, y: cy };
    return place(n, p.x, p.y);
  });
  return { nodes, edges: input.edges };
}
