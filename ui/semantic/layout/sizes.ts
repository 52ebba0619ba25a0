import { NODE_STYLES } from '../model/graph';
import type { LayoutNodeIn, Placed } from './types';

export function place<N extends LayoutNodeIn>(node: N, x: number, y: number): Placed<N> {
  const s = NODE_STYLES[node.kind];
  return { ...node, x, y, width: s?.width ?? 120, height: s?.height ?? 40 };
}
