import type { ColumnType, Pipeline, PipelineNode } from './types';
import { isOperatorData } from './types';

/** The reasons a connection is refused, as the canvas shows them. */
export const WIRING_REASONS = {
  missing: '节点不存在',
  self: '不能连接自己',
  columns: '列节点之间不能直接连接',
  other: '非多模态列（other类型）不能连接算子',
  operatorInput: '算子节点只能有一个输入',
  columnInput: '列节点只能有一个输入',
  partition: '分区列不能作为输出',
  loop: '连线会形成环路',
} as const;

export function mismatchReason(output: string, input: string): string {
  return `类型不匹配：输出 ${output}，输入期望 ${input}`;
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
export function typesFit(output: string | undefined, input: string | undefined): string | null {
  if (output === ('other' satisfies ColumnType)) return WIRING_REASONS.other;
  if (!output || !input || output === input) return null;
  const pair = new Set([output, input]);
  if (pair.has('blob') && pair.has('binary') && pair.size === 2) return null;
  return mismatchReason(output, input);
}

/** Checks a new edge from source to target against the pipeline; the reason when refused. */
export function validateConnection(pipeline: Pipeline, source: string, target: string): string | null {
  const s = pipeline.nodes.find((n) => n.id === source);
  const t = pipeline.nodes.find((n) => n.id === target);
  if (!s || !t) return WIRING_REASONS.missing;
  if (source === target) return WIRING_REASONS.self;
  if (s.type === 'column' && t.type === 'column') return WIRING_REASONS.columns;
  const fit = typesFit(outputType(s), inputType(t));
  if (fit) return fit;
  if (pipeline.edges.some((e) => e.target === target))
    return t.type === 'operator' ? WIRING_REASONS.operatorInput : WIRING_REASONS.columnInput;
  if (t.type === 'column' && !isOperatorData(t.data) && t.data.isPartition) return WIRING_REASONS.partition;
  const edges = [...pipeline.edges, { source, target }];
  const next = new Map<string, string[]>();
  for (const e of edges) next.set(e.source, [...(next.get(e.source) ?? []), e.target]);
  // A loop exists when the new target reaches the new source.
  const seen = new Set<string>();
  const stack = [target];
  while (stack.length) {
    const id = stack.pop()!;
    if (id === source) return WIRING_REASONS.loop;
    if (seen.has(id)) continue;
    seen.add(id);
    stack.push(...(next.get(id) ?? []));
  }
  return null;
}
