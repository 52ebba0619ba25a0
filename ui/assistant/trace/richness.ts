import type { ExecutionTrace, TraceStep } from './types';
import { postProcessStep } from './postprocess';

export function traceRichness(trace: ExecutionTrace | undefined): number {
  if (trace === undefined) return -1;
  return (
    20 * trace.steps.length +
    8 * trace.toolCalls.length +
    4 * trace.thoughts.length +
    6 * trace.diagnostics.length +
    3 * (trace.plan?.steps.length ?? 0) +
    (trace.taskType !== undefined ? 40 : 0) +
    (trace.finalSummary ? 8 : 0)
  );
}

function later(a: ExecutionTrace, b: ExecutionTrace): boolean {
  return (a.lastUpdatedAt ?? 0) > (b.lastUpdatedAt ?? 0);
}

// The live store keeps its own trace unless the other one holds more.
export function chooseLiveTrace(current: ExecutionTrace | undefined, other: ExecutionTrace | undefined) {
  if (other === undefined) return current;
  if (current === undefined) return other;
  const a = traceRichness(current);
  const b = traceRichness(other);
  return b > a || (b === a && later(other, current)) ? other : current;
}

function fillFrom(winner: ExecutionTrace, other: ExecutionTrace): ExecutionTrace {
  const merged = { ...winner };
  if (merged.taskType === undefined && other.taskType !== undefined) merged.taskType = other.taskType;
  if (merged.diagnostics.length === 0) merged.diagnostics = other.diagnostics;
  if (merged.thoughts.length === 0) merged.thoughts = other.thoughts;
  if (merged.plan === undefined && other.plan !== undefined) merged.plan = other.plan;
  if (!merged.finalSummary && other.finalSummary) merged.finalSummary = other.finalSummary;
  if (merged.startedAt === undefined && other.startedAt !== undefined) merged.startedAt = other.startedAt;
  if (merged.completedAt === undefined && other.completedAt !== undefined)
    merged.completedAt = other.completedAt;
  if (merged.steps.length === 0) merged.steps = other.steps;
  if (merged.toolCalls.length === 0) merged.toolCalls = other.toolCalls;
  const times = [winner.lastUpdatedAt, other.lastUpdatedAt].filter((t): t is number => t !== undefined);
  if (times.length > 0) merged.lastUpdatedAt = Math.max(...times);
  return merged;
}

// Server message against the local one: the newer server trace wins, else the richer one.
export function mergeTraces(
  server: ExecutionTrace | undefined,
  local: ExecutionTrace | undefined,
): ExecutionTrace | undefined {
  if (server === undefined) return local;
  if (local === undefined) return server;
  let winner = server;
  if (!later(server, local)) {
    const s = traceRichness(server);
    const l = traceRichness(local);
    if (l > s || (l === s && later(local, server))) winner = local;
  }
  return fillFrom(winner, winner === server ? local : server);
}

export function stepsRichness(steps: TraceStep[] | undefined): number {
  if (steps === undefined || steps.length === 0) return -1;
  return steps.reduce(
    (sum, s) =>
      sum +
      5 * (s.toolCalls?.length ?? 0) +
      (s.result ? 8 : 0) +
      (s.thoughtSummary ? 3 : 0) +
      (s.actionSummary ? 2 : 0) +
      (s.observationSummary ? 2 : 0),
    0,
  );
}

export function chooseSteps(
  current: TraceStep[] | undefined,
  other: TraceStep[] | undefined,
): TraceStep[] | undefined {
  const a = stepsRichness(current);
  const b = stepsRichness(other);
  if (b > a || (b === a && (other?.length ?? 0) > (current?.length ?? 0))) return other;
  return current;
}

function stepRichness(step: TraceStep): number {
  return stepsRichness([step]);
}

export function refreshStepsFromTrace(kept: TraceStep[], trace: ExecutionTrace): TraceStep[] {
  return trace.steps.map((fresh) => {
    const old = kept.find((s) => s.id === fresh.id);
    if (old !== undefined && stepRichness(old) >= stepRichness(fresh))
      return { ...old, status: fresh.status };
    return postProcessStep(fresh);
  });
}
