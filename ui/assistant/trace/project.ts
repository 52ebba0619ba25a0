import { isObject, list, nonBlank, num, obj, str } from './json';
import {
  asDisplay,
  isPlaceholderDescription,
  queryStatusText,
  resultSummary,
  stepDescription,
  targetLabel,
  toolCallSummary,
} from './labels';
import { postProcessStep } from './postprocess';
import { addFinding, GUARD_EVENTS, guardFinding, withNote } from './diagnostics';
import {
  applyCompletionGuard,
  applyContractBuilt,
  applyProgressUpdated,
  applyStagnation,
  applyTaskTypeChanged,
} from './taskType';
import { deriveTraceStatus } from './status';
import { applyPartialCompletion, isDirectOrSingleStep, nonBlankText, runSummaryFromTrace } from './summary';
import { completionText, pickMeaningfulText, resultValueText } from './text';
import { isTextOf, traceWords as t } from './wording';
import type {
  ChartConfig,
  DisplayPayload,
  ExecutionTrace,
  JsonObject,
  QueryFacts,
  QueryResultPayload,
  StepResult,
  StepStatus,
  ToolCallStatus,
  TracePlan,
  TracePlanStep,
  TraceStep,
  TraceToolCall,
} from './types';

const PLAN_TOOLS = new Set(['plan', 'reviseCurrentPlan', 'skipPlanStep']);

// What the run's assistant message shows besides the trace.
export interface MessageMirror {
  content?: string;
  currentThought?: string;
  executionSummary?: string;
  queryResult?: QueryResultPayload;
  chartConfig?: ChartConfig;
  structuredResults?: DisplayPayload[];
  /** Guard notes the run adds to its message text, in arrival order, each once. */
  notes?: string[];
}

export interface ProjectionState {
  trace: ExecutionTrace;
  runState?: string;
  mode?: string;
  latestQueryResult?: QueryResultPayload;
  finishArgs?: JsonObject;
  activeToolCalls: string[];
  message: MessageMirror;
}

export interface TraceEvent {
  type: string;
  data?: unknown;
}

export function initialProjection(trace: ExecutionTrace): ProjectionState {
  return { trace, activeToolCalls: [], message: {} };
}

export function queryResultFrom(value: unknown): QueryResultPayload | undefined {
  const display = asDisplay(value);
  let source: JsonObject | undefined;
  if (display?.type === 'table') source = display.payload;
  else if (isObject(value) && value.type === 'query_result') source = value;
  if (source === undefined) return undefined;
  const columns = list(source.columns).filter(isObject);
  const rows = list(source.rows).filter(isObject);
  if (columns.length === 0 || rows.length === 0) return undefined;
  return {
    columns: columns.map((c) => ({ name: String(c.name ?? ''), type: str(c.type) })),
    rows,
    rowCount: num(source.rowCount) ?? rows.length,
    logviewUrl: str(source.logviewUrl),
    sql: str(source.sql),
    connectionId: str(source.connectionId),
  };
}

export function chartConfigFrom(display: DisplayPayload | undefined): ChartConfig | undefined {
  if (display?.type !== 'chart') return undefined;
  const p = display.payload;
  if (typeof p.chartType !== 'string' || typeof p.xAxis !== 'string') return undefined;
  if (!isObject(p.config) || !Array.isArray(p.yAxis)) return undefined;
  return { chartType: p.chartType, config: p.config, xAxis: p.xAxis, yAxis: p.yAxis };
}

export function queryFactsFrom(...sources: unknown[]): QueryFacts | undefined {
  const facts: QueryFacts = {};
  const textKeys = [
    'instanceId',
    'logviewUrl',
    'connectionId',
    'queryStatus',
    'sql',
    'errorCode',
    'errorType',
    'errorMessage',
    'sqlFixSuggestion',
  ] as const;
  for (const source of sources) {
    if (!isObject(source)) continue;
    for (const key of textKeys) {
      const value = nonBlank(source[key]);
      if (value !== undefined && facts[key] === undefined) facts[key] = value;
    }
    const rows = num(source.rowCount);
    if (rows !== undefined && facts.rowCount === undefined) facts.rowCount = rows;
  }
  return Object.keys(facts).length > 0 ? facts : undefined;
}

function mapStepStatus(status: unknown): StepStatus {
  switch (status) {
    case 'running':
    case 'completed':
    case 'skipped':
      return status;
    case 'failed':
    case 'error':
      return 'error';
    default:
      return 'pending';
  }
}

export function normalisePlan(raw: JsonObject): TracePlan {
  const steps: TracePlanStep[] = list(raw.steps)
    .filter(isObject)
    .map((s, i) => ({
      id: str(s.id) ?? `plan-step-${i + 1}`,
      description: str(s.description) ?? '',
      tool: str(s.tool),
      status: s.status === 'failed' ? 'error' : (str(s.status) ?? 'pending'),
      checkId: str(s.checkId),
      acceptanceCriteria: s.acceptanceCriteria,
      outputs: s.outputs,
    }));
  return {
    id: str(raw.id),
    goal: str(raw.goal),
    status: str(raw.status),
    currentStepIndex: num(raw.currentStepIndex),
    templateMatch: obj(raw.templateMatch),
    steps,
  };
}

function stepsFromPlan(raw: JsonObject, now: number): TraceStep[] {
  return list(raw.steps)
    .filter(isObject)
    .map((s, i) => {
      const started = num(s.startedAt);
      const completed = num(s.completedAt);
      const observation = resultValueText(s.result);
      const error = nonBlank(s.error);
      const status = mapStepStatus(s.status);
      const step: TraceStep = {
        id: str(s.id) ?? `plan-step-${i + 1}`,
        description: str(s.description) ?? t('traceText.genericStep'),
        status,
        timestamp: started ?? completed ?? now,
        tool: str(s.tool),
        args: obj(s.args),
        observationSummary: observation,
      };
      if (started !== undefined && completed !== undefined) step.duration = completed - started;
      if (observation !== undefined || error !== undefined) {
        step.result = { success: status !== 'error' && error === undefined, summary: observation, error };
      }
      return step;
    });
}

function padSteps(steps: TraceStep[], index: number, now: number): TraceStep[] {
  if (index < steps.length) return steps;
  const padded = [...steps];
  for (let n = steps.length; n <= index; n++) {
    padded.push({
      id: `dynamic-step-${n}`,
      description: t('traceText.genericStep'),
      status: 'pending',
      timestamp: now,
    });
  }
  return padded;
}

function findToolStep(steps: TraceStep[], callId: string | undefined, stepIndex: number | undefined): number {
  if (callId !== undefined) {
    const byCall = steps.findIndex(
      (s) => s.toolCallId === callId || (s.toolCalls ?? []).some((c) => c.id === callId),
    );
    if (byCall >= 0) return byCall;
  }
  if (stepIndex !== undefined && stepIndex >= 0 && stepIndex < steps.length) return stepIndex;
  return steps.findIndex((s) => s.status === 'running');
}

function replaceAt<T>(items: T[], index: number, item: T): T[] {
  const copy = [...items];
  copy[index] = item;
  return copy;
}

function markPlanStep(plan: TracePlan | undefined, index: number, status: string): TracePlan | undefined {
  if (plan === undefined || index < 0 || index >= plan.steps.length) return plan;
  const steps = plan.steps.map((s, i) => (i === index ? { ...s, status } : s));
  const next = steps.findIndex((s) => !['completed', 'skipped', 'error'].includes(s.status));
  return { ...plan, steps, currentStepIndex: next < 0 ? steps.length : next };
}

function runningPlanStep(plan: TracePlan | undefined, tool: string | undefined): number {
  if (plan === undefined) return -1;
  const running = plan.steps.findIndex((s) => s.status === 'running');
  if (running >= 0) return running;
  const sameTool = plan.steps.findIndex(
    (s) => s.status === 'pending' && tool !== undefined && s.tool === tool,
  );
  if (sameTool >= 0) return sameTool;
  return plan.steps.findIndex((s) => !['completed', 'skipped', 'error'].includes(s.status));
}

function thoughtFields(data: JsonObject): { content?: string; reasoning?: string; nextAction?: string } {
  return {
    content: nonBlank(data.thought) ?? nonBlank(data.content),
    reasoning: nonBlank(data.reasoning),
    nextAction: nonBlank(data.nextAction) ?? nonBlank(data.next_action),
  };
}

function withThought(step: TraceStep, data: JsonObject): TraceStep {
  const { content, reasoning, nextAction } = thoughtFields(data);
  const next = { ...step };
  if (reasoning !== undefined || nextAction !== undefined) {
    next.thought = { ...step.thought };
    if (reasoning !== undefined) next.thought.reasoning = reasoning;
    if (nextAction !== undefined) next.thought.nextAction = nextAction;
  }
  if (content !== undefined) next.thoughtSummary = content;
  if (nextAction !== undefined) next.actionSummary = nextAction;
  return next;
}

function touch(state: ProjectionState, trace: ExecutionTrace, now: number): ProjectionState {
  return { ...state, trace: { ...trace, lastUpdatedAt: now } };
}

function errorText(data: JsonObject): string | undefined {
  return (
    nonBlank(data.error) ??
    nonBlank(data.errorMessage) ??
    (typeof data.result === 'string' ? data.result : undefined)
  );
}

// Applies one run event to the trace. Unknown events leave the state untouched.
export function applyTraceEvent(state: ProjectionState, event: TraceEvent, now: number): ProjectionState {
  const data = obj(event.data) ?? {};
  const trace = state.trace;
  switch (event.type) {
    case 'plan':
    case 'plan_complete':
    case 'plan_draft': {
      if (data.skipped === true) return touch(state, trace, now);
      const raw = obj(data.plan) ?? data;
      const next: ExecutionTrace = {
        ...trace,
        plan: normalisePlan(raw),
        steps: stepsFromPlan(raw, now),
        status: deriveTraceStatus(state.runState, state.mode, trace.status),
      };
      if (data.timings !== undefined) next.timings = data.timings;
      return touch(state, next, now);
    }
    case 'plan_step': {
      const index = (num(data.index) ?? 1) - 1;
      if (index < 0) return state;
      const steps = [...trace.steps];
      for (let n = steps.length; n <= index; n++) {
        steps.push({
          id: `draft-plan-step-${n + 1}`,
          description: t('traceText.planningStep'),
          status: 'pending',
          timestamp: now,
        });
      }
      const current = steps[index] as TraceStep;
      const drafted: TraceStep = {
        ...current,
        description: nonBlank(data.description) ?? current.description,
        tool: str(data.tool) ?? current.tool,
        status: 'pending',
      };
      if (trace.status === 'executing') drafted.meta = { ...drafted.meta, inflight: true };
      steps[index] = drafted;
      return touch(state, { ...trace, steps }, now);
    }
    case 'thinking':
    case 'thought': {
      const fields = thoughtFields(data);
      const runningIndex = trace.steps.findIndex((s) => s.status === 'running');
      const phase = data.phase === 'planning' ? 'planning' : 'execution';
      const thoughts = [
        ...trace.thoughts,
        {
          id: `thought-${now}`,
          content: fields.content ?? '',
          reasoning: fields.reasoning,
          nextAction: fields.nextAction,
          phase,
          timestamp: now,
          stepIndex: runningIndex >= 0 ? runningIndex : undefined,
        } as const,
      ];
      let steps = trace.steps;
      if (runningIndex >= 0) {
        steps = replaceAt(steps, runningIndex, withThought(steps[runningIndex] as TraceStep, data));
      }
      const message =
        fields.content !== undefined ? { ...state.message, currentThought: fields.content } : state.message;
      return touch({ ...state, message }, { ...trace, thoughts, steps }, now);
    }
    case 'step_start': {
      const index = num(data.stepIndex) ?? 0;
      const steps = padSteps(trace.steps, index, now);
      const current = steps[index] as TraceStep;
      const tool = str(data.tool) ?? current.tool;
      const args = obj(data.args) ?? current.args;
      const given =
        nonBlank(data.description) ??
        (isPlaceholderDescription(current.description) ? undefined : current.description);
      const started = withThought(
        {
          ...current,
          status: 'running',
          tool,
          args,
          description: stepDescription(tool, args, given),
          timestamp: now,
        },
        data,
      );
      const planIndex = runningPlanStep(trace.plan, tool);
      const plan =
        planIndex >= 0 && trace.plan !== undefined
          ? {
              ...trace.plan,
              steps: trace.plan.steps.map((s, i) => (i === planIndex ? { ...s, status: 'running' } : s)),
            }
          : trace.plan;
      return touch(state, { ...trace, plan, steps: replaceAt(steps, index, started) }, now);
    }
    case 'tool_call':
      return applyToolCall(state, data, now);
    case 'tool_result':
      return applyToolResult(state, data, now);
    case 'query_status':
      return applyQueryStatus(state, data, now);
    case 'step_complete':
      return applyStepComplete(state, data, now);
    case 'plan_step_auto_skipped':
      return applyAutoSkip(state, data, now);
    case 'task_type_changed': {
      const changed = applyTaskTypeChanged(trace, data, now);
      const announced = changed.diagnostics.find((d) => !trace.diagnostics.includes(d));
      const message =
        announced !== undefined
          ? {
              ...state.message,
              notes: withNote(
                state.message.notes,
                announced.summary +
                  (nonBlank(data.reason) !== undefined
                    ? t('traceText.reasonSuffix', { reason: nonBlank(data.reason) ?? '' })
                    : ''),
              ),
            }
          : state.message;
      return touch({ ...state, message }, changed, now);
    }
    case 'task_contract_built':
      return touch(state, applyContractBuilt(trace, data, now), now);
    case 'progress_updated':
      return touch(state, applyProgressUpdated(trace, data, now), now);
    case 'stagnation_detected':
      return touch(state, applyStagnation(trace, data, now), now);

    case 'turn_metrics':
      return touch(state, { ...trace, turnMetrics: [...(trace.turnMetrics ?? []), data] }, now);
    case 'complete': {
      const parsed = typeof data.result === 'string' ? tryParse(data.result) : data.result;
      const completion = pickMeaningfulText(
        completionText(parsed),
        completionText(data.finalAnswer),
        completionText(data.summary),
      );
      const finalSummary = pickMeaningfulText(completion, runSummaryFromTrace(trace), trace.finalSummary);
      const ended: ExecutionTrace = {
        ...trace,
        status: data.success === false ? 'error' : 'completed',
        finalSummary,
        completedAt: now,
      };
      const withPartial = applyPartialCompletion(ended, data, now);
      return touch(
        { ...state, activeToolCalls: [], message: { ...state.message, currentThought: undefined } },
        withPartial,
        now,
      );
    }
    default: {
      if (!GUARD_EVENTS.has(event.type)) return state;
      const found = guardFinding(event.type, data, now);
      if (found === undefined) return state;
      const base = event.type === 'completion_guard_blocked' ? applyCompletionGuard(trace, data) : trace;
      const message =
        found.note !== undefined
          ? { ...state.message, notes: withNote(state.message.notes, found.note) }
          : state.message;
      return touch({ ...state, message }, addFinding(base, found), now);
    }
  }
}

const QUERY_PROGRESS_KEYS = [
  'traceText.querySubmitted',
  'traceText.queryRunning',
  'traceText.queryTerminated',
];

// A query's progress line describes the moment, not the result: a finished query's summary
// must not end in "the query is running".
function lastingObservation(text: string | undefined): string | undefined {
  return QUERY_PROGRESS_KEYS.some((key) => isTextOf(text, key)) ? undefined : text;
}

function tryParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function applyToolCall(state: ProjectionState, data: JsonObject, now: number): ProjectionState {
  const trace = state.trace;
  const tool = str(data.tool) ?? 'unknown';
  const args = obj(data.args) ?? {};
  const id = nonBlank(data.toolCallId) ?? nonBlank(data.id) ?? `tool-${now}`;
  const stepIndex = num(data.stepIndex);
  const call: TraceToolCall = {
    id,
    tool,
    args,
    status: 'running',
    stepIndex,
    timestamp: now,
    summary: toolCallSummary(tool, args, nonBlank(data.description)),
    sqlPreview: str(args.sql),
    targetLabel: targetLabel(tool, args),
  };
  const next: ProjectionState = {
    ...state,
    activeToolCalls: [...state.activeToolCalls.filter((c) => c !== id), id],
    finishArgs: tool === 'finish' ? args : state.finishArgs,
  };
  let steps = trace.steps;
  if (!PLAN_TOOLS.has(tool)) {
    if (stepIndex !== undefined) steps = padSteps(steps, stepIndex, now);
    const index = findToolStep(steps, id, stepIndex);
    if (index >= 0) {
      const step = steps[index] as TraceStep;
      const placeholder = isPlaceholderDescription(step.description);
      const updated: TraceStep = {
        ...step,
        status: step.status === 'pending' ? 'running' : step.status,
        description: placeholder ? stepDescription(tool, args, nonBlank(data.description)) : step.description,
        tool: step.tool ?? tool,
        args: step.args ?? args,
        toolCallId: step.toolCallId ?? id,
        actionSummary: step.actionSummary ?? call.summary,
        toolCalls: [...(step.toolCalls ?? []), { ...call, stepId: step.id, stepIndex: stepIndex ?? index }],
      };
      steps = replaceAt(steps, index, postProcessStep(updated));
    }
  }
  return touch(next, { ...trace, steps, toolCalls: [...trace.toolCalls, call] }, now);
}

function applyToolResult(state: ProjectionState, data: JsonObject, now: number): ProjectionState {
  const trace = state.trace;
  const id = nonBlank(data.toolCallId) ?? nonBlank(data.id);
  const existing = id !== undefined ? trace.toolCalls.find((c) => c.id === id) : undefined;
  const tool = str(data.tool) ?? existing?.tool ?? 'unknown';
  const args = obj(data.args) ?? existing?.args ?? {};
  const raw = data.rawResult !== undefined ? data.rawResult : data.result;
  const rawObj = obj(raw);
  const blocked = rawObj?.guardBlocked === true || rawObj?.blocked === true;
  const status: ToolCallStatus = blocked ? 'blocked' : data.success === false ? 'error' : 'success';
  let display = asDisplay(data.display);

  let steps = trace.steps;
  const stepIndexGiven = num(data.stepIndex);
  if (stepIndexGiven !== undefined && !PLAN_TOOLS.has(tool)) steps = padSteps(steps, stepIndexGiven, now);
  const index = PLAN_TOOLS.has(tool) ? -1 : findToolStep(steps, id, stepIndexGiven);
  const step = index >= 0 ? (steps[index] as TraceStep) : undefined;

  let latestQueryResult = state.latestQueryResult;
  const table = queryResultFrom(display) ?? queryResultFrom(raw);
  if (table !== undefined) latestQueryResult = table;
  if (display?.type === 'chart' && !Array.isArray(display.payload.rows)) {
    // A chart drawn from an earlier query carries no data of its own.
    const source = queryResultFrom(step?.result?.display) ?? state.latestQueryResult;
    if (source !== undefined) {
      display = {
        type: 'chart',
        payload: { ...display.payload, columns: source.columns, rows: source.rows },
      };
    }
  }

  let summary: string;
  if (blocked) {
    if (rawObj?.guardBlocked === true) {
      const expected = nonBlank(rawObj.expectedDescription);
      summary =
        expected !== undefined ? t('traceText.blockedNeedStep', { expected }) : t('traceText.blockedOrder');
    } else {
      summary = t('traceText.resultCheckFailed', {
        reason: nonBlank(rawObj?.deferred_remediation_reason) ?? t('traceText.needsRewrite'),
      });
    }
  } else {
    summary = resultSummary({
      tool,
      args,
      success: status === 'success',
      serverSummary: data.summary,
      rawResult: raw,
      display,
      observation: lastingObservation(step?.observationSummary),
    });
  }
  const error = status === 'error' ? errorText(data) : undefined;
  const meta = queryFactsFrom(display?.payload, rawObj, existing?.resultMeta ?? step?.result?.meta);
  const base: TraceToolCall = existing ?? {
    id: id ?? `tool-${now}`,
    tool,
    args,
    status: 'running',
    stepIndex: stepIndexGiven,
    timestamp: now,
    sqlPreview: str(args.sql),
    targetLabel: targetLabel(tool, args),
  };
  const call: TraceToolCall = {
    ...base,
    status,
    display,
    rawResult: raw,
    completedAt: now,
    duration: Math.max(0, now - base.timestamp),
    resultSummary: summary,
    summary: base.summary ?? toolCallSummary(tool, args, nonBlank(data.description)),
    resultMeta: meta,
    error,
  };
  const toolCalls = existing
    ? trace.toolCalls.map((c) => (c.id === call.id ? call : c))
    : [...trace.toolCalls, call];

  let message = state.message;
  message = {
    ...message,
    executionSummary: message.executionSummary ? `${message.executionSummary}\n${summary}` : summary,
  };
  if (step !== undefined) {
    const result: StepResult = {
      ...step.result,
      success: status === 'success',
      display,
      summary,
      error,
      meta,
    };
    if (rawObj !== undefined) {
      if (rawObj.guardBlocked === true) result.guardBlocked = true;
      if (str(rawObj.guardType)) result.guardType = str(rawObj.guardType);
      if (num(rawObj.expectedPlanStepIndex) !== undefined)
        result.expectedPlanStepIndex = num(rawObj.expectedPlanStepIndex);
      if (str(rawObj.expectedDescription)) result.expectedDescription = str(rawObj.expectedDescription);
      if (rawObj.blocked === true) result.blocked = true;
      if (str(rawObj.deferred_remediation_action))
        result.deferredRemediationAction = str(rawObj.deferred_remediation_action);
      if (str(rawObj.deferred_remediation_reason))
        result.deferredRemediationReason = str(rawObj.deferred_remediation_reason);
    }
    const calls = step.toolCalls ?? [];
    const inStep = calls.some((c) => c.id === call.id);
    const updated: TraceStep = {
      ...step,
      status: blocked ? 'blocked' : step.status,
      observationSummary: summary,
      result,
      toolCalls: inStep
        ? calls.map((c) => (c.id === call.id ? { ...call, stepId: c.stepId } : c))
        : [...calls, { ...call, stepId: step.id }],
    };
    steps = replaceAt(steps, index, postProcessStep(updated));
  } else {
    const chart = chartConfigFrom(display);
    if (table !== undefined) message = { ...message, queryResult: table };
    else if (chart !== undefined) message = { ...message, chartConfig: chart };
    if (display !== undefined) {
      message = { ...message, structuredResults: [...(message.structuredResults ?? []), display] };
    }
  }
  return touch(
    {
      ...state,
      latestQueryResult,
      message,
      activeToolCalls: state.activeToolCalls.filter((c) => c !== call.id),
    },
    { ...trace, steps, toolCalls },
    now,
  );
}

function applyQueryStatus(state: ProjectionState, data: JsonObject, now: number): ProjectionState {
  const facts = queryFactsFrom({
    instanceId: data.instanceId,
    logviewUrl: data.logviewUrl,
    connectionId: data.connectionId,
    queryStatus: data.status,
  });
  const text = nonBlank(data.message) ?? queryStatusText(data.status);
  if (facts === undefined && text === undefined) return state;
  const trace = state.trace;
  const callId = nonBlank(data.toolCallId);
  let index = callId !== undefined ? findToolStep(trace.steps, callId, undefined) : -1;
  const planIndex = num(data.planStepIndex);
  if (index < 0 && planIndex !== undefined && planIndex < trace.steps.length) index = planIndex;
  if (index < 0) index = trace.steps.findIndex((s) => s.status === 'running');
  if (index < 0) return state;
  const step = trace.steps[index] as TraceStep;
  const calls = step.toolCalls ?? [];
  const target =
    calls.find((c) => c.id === callId) ??
    calls.find((c) => c.id === step.toolCallId) ??
    (calls.length === 1 ? calls[0] : undefined);
  const merge = (meta: QueryFacts | undefined): QueryFacts => ({ ...meta, ...facts });
  const updatedCalls = calls.map((c) =>
    c === target ? { ...c, resultMeta: merge(c.resultMeta), resultSummary: c.resultSummary ?? text } : c,
  );
  const result: StepResult | undefined =
    step.result !== undefined || facts !== undefined
      ? {
          ...(step.result ?? { success: true }),
          meta: merge(step.result?.meta),
          summary: step.result?.summary ?? text,
        }
      : undefined;
  const updated: TraceStep = {
    ...step,
    status: step.status === 'pending' ? 'running' : step.status,
    observationSummary: step.observationSummary ?? text,
    toolCalls: updatedCalls,
    result,
  };
  const toolCalls =
    target === undefined
      ? trace.toolCalls
      : trace.toolCalls.map((c) => (c.id === target.id ? (updatedCalls.find((u) => u.id === c.id) ?? c) : c));
  return touch(
    state,
    { ...trace, toolCalls, steps: replaceAt(trace.steps, index, postProcessStep(updated)) },
    now,
  );
}

function applyStepComplete(state: ProjectionState, data: JsonObject, now: number): ProjectionState {
  const trace = state.trace;
  const index = num(data.stepIndex) ?? 0;
  const steps = padSteps(trace.steps, index, now);
  const step = steps[index] as TraceStep;
  const success = data.success !== false;
  const nextAction = nonBlank(data.nextAction) ?? nonBlank(data.next_action);
  const given = nonBlankText(data.summary) ?? nonBlankText(data.reflection) ?? nonBlankText(data.observation);
  const eventText = given;
  const base: TraceStep = {
    ...step,
    status: success ? 'completed' : 'error',
    duration: Math.max(0, now - step.timestamp),
    actionSummary: nextAction ?? step.actionSummary,
  };
  let updated: TraceStep;
  let finishText: string | undefined;
  let finishArgs = state.finishArgs;
  if (step.tool === 'finish') {
    const finishCall = (step.toolCalls ?? []).find((c) => c.tool === 'finish');
    finishText = pickMeaningfulText(
      resultValueText(data.summary),
      resultValueText(finishArgs),
      resultValueText(finishCall?.args.summary ?? step.args?.summary),
      eventText,
      step.result?.summary,
      trace.finalSummary,
    );
    finishArgs = undefined;
    updated = { ...base, observationSummary: t('traceText.taskDone') };
    delete updated.result;
  } else {
    const observation = eventText ?? step.observationSummary;
    const result: StepResult = {
      ...(step.result ?? { success }),
      success: success && step.result?.success !== false,
    };
    if (eventText !== undefined) result.summary = eventText;
    if (!success) {
      result.success = false;
      result.error = nonBlank(data.error) ?? result.error;
    }
    updated = postProcessStep({ ...base, observationSummary: observation, result });
  }
  const planIndex =
    num(data.completedPlanStepIndex) ?? trace.plan?.steps.findIndex((s) => s.status === 'running') ?? -1;
  const plan = markPlanStep(trace.plan, planIndex, success ? 'completed' : 'error');
  const next: ExecutionTrace = { ...trace, plan, steps: replaceAt(steps, index, updated) };
  const directText =
    step.tool !== 'finish' && success && isDirectOrSingleStep(next) ? updated.result?.summary : undefined;
  const finalSummary = pickMeaningfulText(
    step.tool === 'finish' && success ? finishText : undefined,
    eventText,
    directText,
    trace.finalSummary,
  );
  next.finalSummary = finalSummary;
  const shown = success ? (step.tool === 'finish' ? finishText : directText) : undefined;
  const message =
    shown !== undefined ? { ...state.message, content: shown, executionSummary: shown } : state.message;
  return touch({ ...state, finishArgs, message }, next, now);
}

function skipReason(given: string | undefined): string {
  // The reasons come from the server in either language.
  if (given === undefined) return t('traceText.skipDefault');
  if (given.includes('already_completed') || given.includes('已完成')) return t('traceText.skipDone');
  if (given.includes('not_needed') || given.includes('不需要')) return t('traceText.skipNotNeeded');
  if (given.includes('blocked') || given.includes('阻塞')) return t('traceText.skipBlocked');
  return given;
}

function applyAutoSkip(state: ProjectionState, data: JsonObject, now: number): ProjectionState {
  const trace = state.trace;
  const planIndex = num(data.planStepIndex);
  const tool = str(data.tool);
  const planStep = planIndex !== undefined ? trace.plan?.steps[planIndex] : undefined;
  let steps = trace.steps;
  let index = planStep !== undefined ? steps.findIndex((s) => s.id === planStep.id) : -1;
  if (index < 0 && tool !== undefined) {
    index = steps.findIndex((s) => s.tool === tool && s.status !== 'completed' && s.status !== 'skipped');
  }
  if (index < 0 && planIndex !== undefined && planIndex >= 0) {
    const padded = [...steps];
    for (let n = steps.length; n <= planIndex; n++) {
      padded.push({
        id: `auto-skipped-step-${n}`,
        description: planStep?.description || t('traceText.skippedStep'),
        status: 'pending',
        timestamp: now,
      });
    }
    steps = padded;
    index = planIndex;
  }
  if (index < 0) return state;
  const step = steps[index] as TraceStep;
  const skipped: TraceStep = {
    ...step,
    status: 'skipped',
    duration: step.duration ?? 0,
    observationSummary: t('traceText.skippedWith', { reason: skipReason(nonBlank(data.reason)) }),
  };
  const planAt = planIndex ?? index;
  const plan = markPlanStep(trace.plan, planAt, 'skipped');
  const diagnostics =
    planIndex !== undefined && planIndex >= 0
      ? [
          ...trace.diagnostics,
          {
            id: `plan_step_auto_skipped-${now}`,
            type: 'action_parse_failed',
            summary: t('traceText.stepSkipped', { n: planIndex + 1 }),
            severity: 'info' as const,
            timestamp: now,
            details: { planStepIndex: planIndex, tool, reason: data.reason },
          },
        ]
      : trace.diagnostics;
  return touch(state, { ...trace, plan, diagnostics, steps: replaceAt(steps, index, skipped) }, now);
}
