import { flowLayout } from './flow';
import type { LayoutEdgeIn, LayoutNodeIn } from './types';

// The layered layout of a large graph takes seconds; here it runs beside the page, not on it.
self.onmessage = (event: MessageEvent<{ nodes: LayoutNodeIn[]; edges: LayoutEdgeIn[] }>) => {
  const { nodes } = flowLayout(event.data);
  self.postMessage(nodes.map((n) => ({ id: n.id, x: n.x, y: n.y })));
};
