import { isObject, list, nonBlank, num, obj, str } from './json';
import { asDisplay, queryStatusText, stepDescription } from './labels';
import { postProcessStep } from './postprocess';
import { deriveTraceStatus, isTerminalTraceStatus } from './status';
import { applyPartialCompletion, isDirectOrSingleStep } from './summary';
import { pickMeaningfulText, resultValueText } from './text';
import { normalisePlan, queryFactsFrom } from './project';
import { diagnosticsFromView } from './viewDiagnostics';
import type {
  ExecutionTrace,
  JsonObject,
  QueryFacts,
  StepStatus,
  TaskType,
  TraceStatus,
  TraceStep,
  TraceToolCall,
} from './types';
import { emptyTrace } from './types';
import { traceWords as t } from './wording';

/** A text of the server's view, kept as the server wrote it (it is worded when shown). */
function shownText(value: unknown): string | undefined {
  return nonBlank(value);
}

export interface ServerViewContext {
  conversationId: string;
  mode?: string;
  runState?: string;
  stateVersion?: number;
  snapshotTime: number;
  previous?: ExecutionTrace;
}

function rawText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : resultValueText(value, { withMessage: true });
}

function callStatus(value: unknown): TraceToolCall['status'] {
  return value === 'success' || value === 'error' || value === 'blocked' ? value : 'running';
}

function viewStepStatus(value: unknown): StepStatus {
  switch (value) {
    case 'running':
    case 'completed':
    case 'skipped':
    case 'blocked':
      return value;
    case 'failed':
      return 'error';
    default:
      return 'pending';
  }
}

function convertCall(raw: JsonObject, n: number, time: number): TraceToolCall {
  const started = num(raw.startedAt);
  const completed = num(raw.completedAt);
  const meta = obj(raw.resultMeta) as QueryFacts | undefined;
  const args = obj(raw.args) ?? {};
  const call: TraceToolCall = {
    id: nonBlank(raw.id) ?? `server-tool-call-${n}`,
    tool: nonBlank(raw.tool) ?? 'unknown',
    args,
    stepId: str(raw.stepId),
    status: callStatus(raw.status),
    stepIndex: num(raw.stepIndex) ?? num(raw.planStepIndex),
    timestamp: started ?? completed ?? time,
    completedAt: completed,
    summary: str(raw.description),
    resultSummary: shownText(raw.resultSummary) ?? queryStatusText(meta?.queryStatus),
    rawResult: raw.rawResult,
    resultMeta: meta,
    error: str(raw.error),
    display: asDisplay(raw.displayPayload),
    sqlPreview: str(raw.sqlPreview) ?? str(args.sql),
    targetLabel: str(raw.targetLabel),
  };
  if (started !== undefined && completed !== undefined) call.duration = Math.max(0, completed - started);
  return call;
}

// How long a step took, when the view gives its start and end but not the duration.
function elapsed(raw: JsonObject): number | undefined {
  const started = num(raw.startedAt);
  const completed = num(raw.completedAt);
  return started !== undefined && completed !== undefined ? Math.max(0, completed - started) : undefined;
}

function convertStep(raw: JsonObject, n: number, time: number): TraceStep {
  const status = viewStepStatus(raw.status);
  const meta = obj(raw.resultMeta) as QueryFacts | undefined;
  const observation =
    shownText(raw.resultSummary) ?? shownText(raw.guardReason) ?? queryStatusText(meta?.queryStatus);
  const display = asDisplay(raw.displayPayload);
  const error = nonBlank(raw.error);
  const step: TraceStep = {
    id: nonBlank(raw.id) ?? `server-step-${n}`,
    description: nonBlank(raw.description) ?? t('traceText.genericStep'),
    status,
    timestamp: num(raw.startedAt) ?? num(raw.completedAt) ?? time,
    duration: num(raw.duration) ?? elapsed(raw),
    tool: str(raw.tool),
    args: obj(raw.args),
    thoughtSummary: str(raw.thoughtSummary),
    actionSummary: str(raw.actionSummary),
    toolCallId: str(raw.toolCallId),
    observationSummary: observation,
    toolCalls: [],
  };
  const facts = queryFactsFrom(meta);
  if (observation !== undefined || display !== undefined || error !== undefined || facts !== undefined) {
    step.result = {
      success: status !== 'error' && status !== 'blocked',
      summary: observation,
      display,
      error,
      meta: facts,
    };
    if (status === 'blocked') step.result.guardBlocked = true;
    if (str(raw.deferredRemediationAction))
      step.result.deferredRemediationAction = str(raw.deferredRemediationAction);
    if (str(raw.deferredRemediationReason))
      step.result.deferredRemediationReason = str(raw.deferredRemediationReason);
  }
  return step;
}

function viewRunSummary(steps: TraceStep[], calls: TraceToolCall[], view: JsonObject, direct: boolean) {
  const finishStep = [...steps].reverse().find((s) => s.tool === 'finish');
  const finishCall = [...calls].reverse().find((c) => c.tool === 'finish');
  const finishStepRaw = finishStep?.toolCalls?.find((c) => c.tool === 'finish')?.rawResult;
  const candidates: unknown[] = [
    rawText(finishStepRaw),
    finishStep?.result?.summary,
    rawText(finishCall?.rawResult),
    finishCall?.resultSummary,
    view.finalSummary,
    str(finishStep?.args?.summary),
    str(finishCall?.args.summary),
  ];
  if (direct)
    candidates.push(steps[steps.length - 1]?.result?.summary, calls[calls.length - 1]?.resultSummary);
  return pickMeaningfulText(...candidates);
}

// Turns the server's own projection of a run into a trace in one go.
export function convertServerView(view: JsonObject, ctx: ServerViewContext): ExecutionTrace {
  const time = ctx.snapshotTime;
  const previous = ctx.previous ?? emptyTrace();
  const calls = list(view.toolCalls)
    .filter(isObject)
    .map((c, i) => convertCall(c, i, time));
  const keyed = list(view.steps)
    .filter(isObject)
    .map((raw, i) => ({ raw, key: num(raw.stepIndex) ?? num(raw.planStepIndex), i }));
  keyed.sort((a, b) => (a.key ?? Infinity) - (b.key ?? Infinity) || a.i - b.i);
  const steps = keyed.map(({ raw, i }) => convertStep(raw, i, time));
  const stepIndexOf = keyed.map((k) => k.key);
  let synthetic = 0;
  for (const call of calls) {
    let index = call.stepId !== undefined ? steps.findIndex((s) => s.id === call.stepId) : -1;
    if (index < 0) index = steps.findIndex((s) => s.toolCallId === call.id);
    if (index < 0 && call.stepIndex !== undefined) index = stepIndexOf.indexOf(call.stepIndex);
    if (index >= 0) {
      const step = steps[index] as TraceStep;
      steps[index] = { ...step, toolCalls: [...(step.toolCalls ?? []), { ...call, stepId: step.id }] };
      continue;
    }
    const id =
      call.stepId ??
      (call.stepIndex !== undefined
        ? `server-step-${call.stepIndex}`
        : `server-step-synthetic-${synthetic++}`);
    const status: StepStatus =
      call.status === 'error'
        ? 'error'
        : call.status === 'blocked'
          ? 'blocked'
          : call.status === 'running'
            ? 'running'
            : 'completed';
    steps.push({
      id,
      description: stepDescription(call.tool, call.args, call.summary),
      status,
      timestamp: call.timestamp,
      tool: call.tool,
      args: call.args,
      toolCallId: call.id,
      toolCalls: [{ ...call, stepId: id }],
    });
  }
  const processed = steps.map((s) =>
    postProcessStep((s.toolCalls ?? []).length === 0 ? { ...s, toolCalls: undefined } : s),
  );

  const thoughts = [...previous.thoughts];
  const thought = nonBlank(view.currentThought);
  if (thought !== undefined) {
    const id = `server-thought-${ctx.conversationId}-${ctx.stateVersion ?? time}`;
    if (!thoughts.some((t) => t.id === id)) {
      thoughts.push({
        id,
        content: thought,
        phase: ctx.mode === 'plan' ? 'planning' : 'execution',
        timestamp: time,
      });
    }
  }
  const rawTask = obj(view.taskType);
  const taskType =
    rawTask !== undefined && nonBlank(rawTask.value) ? (rawTask as TaskType) : previous.taskType;
  const status: TraceStatus = deriveTraceStatus(ctx.runState, ctx.mode, previous.status);
  const draft: ExecutionTrace = {
    ...previous,
    status,
    plan: obj(view.plan) ? normalisePlan(obj(view.plan) as JsonObject) : previous.plan,
    taskType,
    diagnostics:
      view.diagnostics !== undefined ? diagnosticsFromView(view.diagnostics) : previous.diagnostics,
    steps: processed,
    toolCalls: calls,
    thoughts,
    startedAt: processed[0]?.timestamp ?? previous.startedAt,
    lastUpdatedAt: time,
    provenance: view.provenance ?? previous.provenance,
  };
  if (view.timings !== undefined && view.timings !== null) draft.timings = view.timings;
  const direct = isDirectOrSingleStep(draft);
  draft.finalSummary = pickMeaningfulText(
    viewRunSummary(processed, calls, view, direct),
    previous.finalSummary,
  );
  if (isTerminalTraceStatus(status)) draft.completedAt = previous.completedAt ?? time;
  return applyPartialCompletion(draft, view, time);
}

// Older server messages carry a compact trace of their own.
export function convertMessageTrace(raw: JsonObject, taskType: unknown, now: number): ExecutionTrace {
  const traceStatus: TraceStatus = ['completed', 'error', 'planning', 'paused'].includes(String(raw.status))
    ? (raw.status as TraceStatus)
    : 'executing';
  const allCalls: TraceToolCall[] = [];
  const steps = list(raw.steps)
    .filter(isObject)
    .map((s, n): TraceStep => {
      const calls = list(s.toolCalls)
        .filter(isObject)
        .map((c, m): TraceToolCall => {
          const st = c.status;
          const status =
            st === undefined || st === 'success'
              ? 'success'
              : st === 'error' || st === 'running' || st === 'blocked'
                ? st
                : 'pending';
          const call: TraceToolCall = {
            id: nonBlank(c.toolCallId) ?? `metadata-tc-${n}-${m}`,
            tool: str(c.name) ?? 'unknown',
            args: obj(c.input) ?? {},
            status,
            timestamp: now,
            rawResult: c.result,
            resultSummary: rawText(c.result),
          };
          allCalls.push(call);
          return call;
        });
      const st = s.status;
      const status: StepStatus =
        st === undefined || st === 'completed'
          ? 'completed'
          : st === 'error' || st === 'running' || st === 'skipped' || st === 'blocked'
            ? st
            : 'pending';
      return postProcessStep({
        id: nonBlank(s.id) ?? `metadata-step-${n}`,
        description: str(s.description) ?? t('traceText.genericStep'),
        status,
        timestamp: now,
        toolCalls: calls,
      });
    });
  const trace: ExecutionTrace = {
    ...emptyTrace(traceStatus),
    steps,
    toolCalls: allCalls,
    finalSummary: nonBlank(raw.finalSummary),
    startedAt: now,
    lastUpdatedAt: now,
  };
  const task = obj(taskType);
  if (task !== undefined && nonBlank(task.value)) {
    trace.taskType = {
      value: str(task.value),
      source: str(task.source),
      routeCategory: str(task.routeCategory),
      simpleQueryFastPath:
        typeof task.simpleQueryFastPath === 'boolean' ? task.simpleQueryFastPath : undefined,
      directSkillRoute: typeof task.directSkillRoute === 'boolean' ? task.directSkillRoute : undefined,
      directSkillName: str(task.directSkillName),
      primaryIntent: str(task.primaryIntent),
      workflow: str(task.workflow),
      confidence: num(task.confidence),
    };
  }
  return trace;
}
