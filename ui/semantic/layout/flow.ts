import dagre from 'dagre';
import { place } from './sizes';
import { NODE_STYLES } from '../model/graph';
import type { LayoutEdgeIn, LayoutInput, LayoutNodeIn, Placed } from './types';

/** Layered left-to-right drawing; dagre gives centres, the canvas wants top-left corners. */
export function flowLayout<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
): { nodes: Placed<N>[]; edges: E[] } {
  const g = new dagre.graphlib.Graph({ multigraph: true });
  g.setGraph({ rankdir: 'LR', nodesep: 60, ranksep: 120, marginx: 40, marginy: 40 });
  g.setDefaultEdgeLabel(() => ({}));
  for (const n of input.nodes) {
    const s = NODE_STYLES[n.kind];
    g.setNode(n.id, { width: s.width, height: s.height });
  }
  input.edges.forEach((e, i) => {
    if (g.hasNode(e.source) && g.hasNode(e.target)) g.setEdge(e.source, e.target, {}, e.id ?? `e${i}`);
  });
  dagre.layout(g);
  const nodes = input.nodes.map((n) => {
    const laid = g.node(n.id) as { x: number; y: number; width: number; height: number };
    return place(n, laid.x - laid.width / 2, laid.y - laid.height / 2);
  });
  return { nodes, edges: input.edges };
}
