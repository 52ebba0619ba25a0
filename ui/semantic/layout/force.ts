import {
  forceCenter,
  forceCollide,
  forceLink,
  forceManyBody,
  forceSimulation,
  type SimulationNodeDatum,
} from 'd3-force';
import { place } from './sizes';
import { structuredLayout } from './structured';
import {
  DEFAULT_VIEWPORT,
  FORCE_NODE_LIMIT,
  type LayoutEdgeIn,
  type LayoutInput,
  type LayoutNodeIn,
  type LayoutOptions,
  type Placed,
} from './types';

interface SimNode extends SimulationNodeDatum {
  id: string;
}

/** Force-directed placement up to 80 nodes; run to the end before anything is drawn. */
export function forceLayout<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
  options: Partial<LayoutOptions> = {},
): { nodes: Placed<N>[]; edges: E[] } {
  if (input.nodes.length > FORCE_NODE_LIMIT) return structuredLayout(input, options);
  const w = options.viewportWidth || DEFAULT_VIEWPORT.width;
  const h = options.viewportHeight || DEFAULT_VIEWPORT.height;
  const random = options.random ?? Math.random;
  const cx = w / 2;
  const cy = h / 2;
  const sim: SimNode[] = input.nodes.map((n) => ({
    id: n.id,
    x: cx + (random() * 200 - 100),
    y: cy + (random() * 200 - 100),
    vx: 0,
    vy: 0,
  }));
  const ids = new Set(sim.map((n) => n.id));
  const links = input.edges
    .filter((e) => ids.has(e.source) && ids.has(e.target))
    .map((e) => ({ source: e.source, target: e.target }));
  const simulation = forceSimulation<SimNode>(sim)
    .randomSource(random)
    .force(
      'link',
      forceLink<SimNode, { source: string; target: string }>(links)
        .id((d) => d.id)
        .distance(120)
        .strength(0.5),
    )
    .force('charge', forceManyBody<SimNode>().strength(-200))
    .force('center', forceCenter(cx, cy))
    .force('collide', forceCollide<SimNode>(40))
    .alphaDecay(0.03)
    .velocityDecay(0.4)
    .stop();
  while (simulation.alpha() > 0.001) simulation.tick();
  const nodes = input.nodes.map((n, i) => place(n, sim[i]?.x ?? cx, sim[i]?.y ?? cy));
  return { nodes, edges: input.edges };
}
