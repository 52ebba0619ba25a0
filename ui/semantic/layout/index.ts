import type { ViewPreset } from '../model/graph';
import { resolveLayout } from './choose';
import { structuredLayout } from './structured';
import type { LayoutEdgeIn, LayoutInput, LayoutNodeIn, LayoutOptions, LayoutResult, Placed } from './types';

export { resolveLayout } from './choose';
export type * from './types';

/** The flow layout in a worker; null when the worker cannot run (the caller lays out itself). */
async function flowInWorker<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
): Promise<Placed<N>[] | null> {
  const { place } = await import('./sizes');
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./flow.worker.ts', import.meta.url), { type: 'module' });
    } catch {
      resolve(null);
      return;
    }
    worker.onmessage = (event: MessageEvent<{ id: string; x: number; y: number }[]>) => {
      worker.terminate();
      const at = new Map(event.data.map((p) => [p.id, p]));
      resolve(input.nodes.map((n) => place(n, at.get(n.id)?.x ?? 0, at.get(n.id)?.y ?? 0)));
    };
    worker.onerror = () => {
      worker.terminate();
      resolve(null);
    };
    worker.postMessage({
      nodes: input.nodes.map((n) => ({ id: n.id, kind: n.kind, label: n.label })),
      edges: input.edges.map((e) => ({ id: e.id, source: e.source, target: e.target })),
    });
  });
}

/**
 * Computes the effective layout. The structured layout is always at hand; the others load on
 * first use, which also keeps dagre and d3-force out of the first page.
 */
export async function computeLayout<N extends LayoutNodeIn, E extends LayoutEdgeIn>(
  input: LayoutInput<N, E>,
  preset: ViewPreset,
  options: LayoutOptions,
): Promise<LayoutResult<N, E>> {
  const layout = resolveLayout(options.layoutMode, preset, input.nodes.length, options.selectedNodeId);
  switch (layout) {
    case 'flow': {
      if (typeof Worker !== 'undefined') {
        const placed = await flowInWorker(input);
        if (placed) return { nodes: placed, edges: input.edges, layout };
      }
      const { flowLayout } = await import('./flow');
      return { ...flowLayout(input), layout };
    }
    case 'force': {
      const { forceLayout } = await import('./force');
      return { ...forceLayout(input, options), layout };
    }
    case 'focus': {
      const { focusLayout } = await import('./focus');
      return { ...focusLayout(input, options), layout };
    }
    default:
      return { ...structuredLayout(input, options), layout: 'structured' };
  }
}
