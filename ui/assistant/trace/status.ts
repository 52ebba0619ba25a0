import type { TraceStatus } from './types';

export function deriveTraceStatus(
  runState: string | undefined,
  mode: string | undefined,
  current: TraceStatus,
): TraceStatus {
  switch (runState) {
    case 'clarifying':
    case 'ready_to_plan':
    case 'planning':
    case 'awaiting_plan_approval':
    case 'replanning':
      return 'planning';
    case 'executing':
    case 'awaiting_tool_confirmation':
      return 'executing';
    case 'paused':
    case 'paused_for_plan_edit':
      return 'paused';
    case 'awaiting_acceptance':
    case 'reviewing':
    case 'completed':
      return 'completed';
    case 'failed':
    case 'cancelled':
      return 'error';
    default:
      if (mode === 'review') return 'completed';
      if (mode === 'act') return 'executing';
      return current;
  }
}

export function isTerminalTraceStatus(status: TraceStatus): boolean {
  return status === 'completed' || status === 'error';
}
