import type { ExecutionRecord } from '../state/queryExecutionStore';

export const MAX_VISIBLE_EXECUTIONS = 20;

export type ResultViewKind = 'table' | 'chart' | 'pivot' | 'profile' | 'json' | 'logs' | 'logview';

/** The store's executions minus those closed here, newest first, at most 20. */
export function visibleExecutions(
  executions: readonly ExecutionRecord[],
  closed: ReadonlySet<string>,
): ExecutionRecord[] {
  const out: ExecutionRecord[] = [];
  for (const e of executions) {
    if (closed.has(e.id)) continue;
    out.push(e);
    if (out.length === MAX_VISIBLE_EXECUTIONS) break;
  }
  return out;
}

/** The user's choice while it is still visible, else the running execution, else the newest. */
export function shownExecution(
  visible: readonly ExecutionRecord[],
  selectedId: string | null,
): ExecutionRecord | undefined {
  return (
    visible.find((e) => e.id === selectedId) ?? visible.find((e) => e.status === 'running') ?? visible[0]
  );
}

/** The newest running execution: when it changes, the panel makes it the user's choice. */
export function runningExecutionId(executions: readonly ExecutionRecord[]): string | null {
  return executions.find((e) => e.status === 'running')?.id ?? null;
}
