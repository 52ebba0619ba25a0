import type { ViewPreset } from '../model/graph';
import { resolveLayout } from './choose';
import { structuredLayout } from './structured';
import type { LayoutEdgeIn, LayoutInput, LayoutNodeIn, LayoutOptions, LayoutResult } from './types';

export { resolveLayout } from './choose';
export type * from './types';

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
