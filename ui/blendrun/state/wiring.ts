import type { ColumnType, Pipeline, PipelineNode } from './types';
import { isOperatorData } from './types';
import { translate } from '../../i18n';

/** Why a connection is refused: a catalogue key under `blendrunWiring` and its values. */
export interface WiringRefusal {
  reason:
    | 'missing'
    | 'self'
    | 'columns'
    | 'other'
    | 'operatorInput'
    | 'columnInput'
    | 'partition'
    | 'loop'
    | 'mismatch';
  output?: string;
  input?: string;
}

const refuse = (reason: WiringRefusal['reason']): WiringRefusal => ({ reason });

export function mismatchReason(output: string, input: string): WiringRefusal {
  return { reason: 'mismatch', output, input };
}

/** The refusal as the canvas words it, in the language in use. */
export function wiringMessage(refusal: WiringRefusal): string {
  return translate(`blendrunWiring.${refusal.reason}`, { output: refusal.output, input: refusal.input });
}

export function outputType(node: PipelineNode): string | undefined {
  if (isOperatorData(node.data)) return node.data.operator?.primary_output?.column_type || undefined;
  return node.data.columnType || undefined;
}

function inputType(node: PipelineNode): string | undefined {
  if (isOperatorData(node.data)) return node.data.operator?.primary_input?.column_type || undefined;
  // A new column takes the type of whatever is written into it.
  if (node.data.isNew) return undefined;
  return node.data.columnType || undefined;
}

/** Whether an output type may feed an input type; a reason when it may not. */
export function typesFit(output: string | undefined, input: string | undefined): WiringRefusal | null {
  if (output === ('other' satisfies ColumnType)) return refuse('other');
  if (!output || !input || output === input) return null;
  const pair = new Set([output, input]);
  if (pair.has('blob') && pair.has('binary') && pair.size === 2) return null;
  return mismatchReason(output, input);
}

/** Checks a new edge from source to target against the pipeline; the reason when refused. */
export function validateConnection(pipeline: Pipeline, source: string, target: string): WiringRefusal | null {
  const s = pipeline.nodes.find((n) => n.id === source);
  const t = pipeline.nodes.find((n) => n.id === target);
  if (!s || !t) return refuse('missing');
  if (source === target) return refuse('self');
  if (s.type === 'column' && t.type === 'column') return refuse('columns');
  const fit = typesFit(outputType(s), inputType(t));
  if (fit) return fit;
  if (pipeline.edges.some((e) => e.target === target))
    return t.type === 'operator' ? refuse('operatorInput') : refuse('columnInput');
  if (t.type === 'column' && !isOperatorData(t.data) && t.data.isPartition) return refuse('partition');
  const edges = [...pipeline.edges, { source, target }];
  const next = new Map<string, string[]>();
  for (const e of edges) next.set(e.source, [...(next.get(e.source) ?? []), e.target]);
  // A loop exists when the new target reaches the new source.
  const seen = new Set<string>();
  const stack = [target];
  while (stack.length) {
    const id = stack.pop()!;
    if (id === source) return refuse('loop');
    if (seen.has(id)) continue;
    seen.add(id);
    stack.push(...(next.get(id) ?? []));
  }
  return null;
}
