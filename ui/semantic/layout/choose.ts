import type { ViewPreset } from '../model/graph';
import { FORCE_NODE_LIMIT, type EffectiveLayout } from './types';

const BY_PRESET: Record<ViewPreset, EffectiveLayout> = {
  overview: 'structured',
  'data-model': 'structured',
  'metric-semantic': 'focus',
  analysis: 'flow',
  custom: 'force',
};

const KNOWN: readonly string[] = ['structured', 'flow', 'force', 'focus'];

/** The layout actually drawn for a choice, a preset, the graph's size and the selection. */
export function resolveLayout(
  mode: string,
  preset: ViewPreset,
  nodeCount: number,
  selectedNodeId?: string | null,
): EffectiveLayout {
  let chosen: EffectiveLayout;
  if (mode === 'auto') chosen = BY_PRESET[preset] ?? 'structured';
  else chosen = KNOWN.includes(mode) ? (mode as EffectiveLayout) : 'structured';
  if (chosen === 'force' && nodeCount > FORCE_NODE_LIMIT) return 'structured';
  if (chosen === 'focus' && !selectedNodeId) return 'structured';
  return chosen;
}
