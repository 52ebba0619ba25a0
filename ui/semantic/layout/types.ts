import type { NodeKind } from '../model/graph';

export type LayoutMode = 'auto' | 'structured' | 'flow' | 'force' | 'focus';
export type EffectiveLayout = Exclude<LayoutMode, 'auto'>;

export interface LayoutNodeIn {
  id: string;
  kind: NodeKind;
  label: string;
  metadata?: Record<string, unknown>;
}

export interface LayoutEdgeIn {
  id?: string;
  source: string;
  target: string;
}

export interface LayoutInput<N extends LayoutNodeIn = LayoutNodeIn, E extends LayoutEdgeIn = LayoutEdgeIn> {
  nodes: N[];
  edges: E[];
}

export interface LayoutOptions {
  layoutMode: LayoutMode;
  selectedNodeId?: string | null;
  viewportWidth?: number;
  viewportHeight?: number;
  /** Uniform numbers in [0, 1); tests pass a seeded one so that the force layout repeats. */
  random?: () => number;
}

export type Placed<N> = N & { x: number; y: number; width: number; height: number };

export interface LayoutResult<N extends LayoutNodeIn = LayoutNodeIn, E extends LayoutEdgeIn = LayoutEdgeIn> {
  nodes: Placed<N>[];
  edges: E[];
  layout: EffectiveLayout;
}

export const FORCE_NODE_LIMIT = 80;
export const DEFAULT_VIEWPORT = { width: 800, height: 600 };

/** A small seeded generator (mulberry32) for repeatable layouts. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
