import { create } from 'zustand';
import {
  applyTraceEvent,
  convertServerView,
  deriveTraceStatus,
  initialProjection,
  type ProjectionState,
} from '../trace';
import { emptyTrace, type ExecutionTrace, type JsonObject } from '../trace/types';
import { isObject as isObj, str as s } from '../trace/json';
import { readSemanticFacts, type SemanticFacts } from '../insight/model/analysis';

export interface Clarification {
  id: string;
  question: string;
  reason?: string;
  options: string[];
}

export interface ConfirmationRequest {
  id: string;
  sessionId: string;
  tool: string;
  args: JsonObject;
  type: 'tool_confirmation_required' | 'scope_change_detected' | 'acceptance_required';
  title?: string;
  message?: string;
}

export interface PlanStepView {
  id: string;
  description: string;
  tool?: string;
  status?: string;
  checkId?: string;
  acceptanceCriteria?: unknown;
  outputs?: unknown;
}

export interface RunPlan {
  id?: string;
  goal?: string;
  status?: string;
  currentStepIndex?: number;
  /** The playbook a deterministic plan was made from. */
  templateMatch?: JsonObject;
  steps: PlanStepView[];
}

/** One conversation's agent run as the page follows it. */
export interface AgentRunState {
  sessionId?: string;
  assistantMessageId?: string;
  mode: string;
  runState: string;
  planApprovalStatus: string;
  plan: RunPlan | null;
  clarification: Clarification | null;
  confirmation: ConfirmationRequest | null;
  projection: ProjectionState;
  live: boolean;
  stateVersion: number;
  /** The semantic-analysis facts of the run's execution view (runs over semantic packages). */
  semantic?: SemanticFacts;
}

export const BUSY_STATES = new Set(['ready_to_plan', 'planning', 'executing', 'replanning']);
export const TERMINAL_STATES = new Set(['completed', 'failed', 'cancelled']);
const RUN_STATES = new Set([
  'idle',
  'clarifying',
  'ready_to_plan',
  'planning',
  'awaiting_plan_approval',
  'executing',
  'awaiting_tool_confirmation',
  'paused',
  'paused_for_plan_edit',
  'replanning',
  'reviewing',
  'awaiting_acceptance',
  'completed',
  'failed',
  'cancelled',
]);

export function initialRun(): AgentRunState {
  return {
    mode: 'clarify',
    runState: 'idle',
    planApprovalStatus: 'not_required',
    plan: null,
    clarification: null,
    confirmation: null,
    projection: initialProjection(emptyTrace('planning')),
    live: false,
    stateVersion: 0,
  };
}

export function planFrom(raw: unknown): RunPlan | null {
  const p = isObj(raw) && isObj(raw.plan) ? raw.plan : raw;
  if (!isObj(p) || !Array.isArray(p.steps)) return null;
  const plan: RunPlan = {
    steps: p.steps.filter(isObj).map((st, i) => ({
      id: s(st.id) ?? `step-${i + 1}`,
      description: s(st.description) ?? '',
      ...(s(st.tool) ? { tool: s(st.tool) } : {}),
      ...(s(st.status) ? { status: s(st.status) } : {}),
      ...(s(st.checkId) ? { checkId: s(st.checkId) } : {}),
      ...(st.acceptanceCriteria !== undefined ? { acceptanceCriteria: st.acceptanceCriteria } : {}),
      ...(st.outputs !== undefined ? { outputs: st.outputs } : {}),
    })),
  };
  if (isObj(p.templateMatch)) plan.templateMatch = p.templateMatch;
  if (s(p.id)) plan.id = s(p.id);
  if (s(p.goal)) plan.goal = s(p.goal);
  if (s(p.status)) plan.status = s(p.status);
  if (typeof p.currentStepIndex === 'number') plan.currentStepIndex = p.currentStepIndex;
  return plan;
}

function clarificationFrom(raw: unknown): Clarification | null {
  if (!isObj(raw) || !s(raw.id)) return null;
  return {
    id: s(raw.id) ?? '',
    question: s(raw.question) ?? '',
    ...(s(raw.reason) ? { reason: s(raw.reason) } : {}),
    options: Array.isArray(raw.options) ? raw.options.filter((o): o is string => typeof o === 'string') : [],
  };
}

function confirmationFrom(raw: JsonObject, type: ConfirmationRequest['type'], sessionId: string) {
  return {
    id: s(raw.confirmationId) ?? s(raw.id) ?? '',
    sessionId,
    // A request that names no tool is about "the current action", worded where it is shown.
    tool: s(raw.tool) ?? '',
    args: isObj(raw.args) ? raw.args : {},
    type,
    ...(s(raw.title) ? { title: s(raw.title) } : {}),
    ...(s(raw.message) ? { message: s(raw.message) } : {}),
  } satisfies ConfirmationRequest;
}

/** The run-state part of one run event (the trace part is the projection's). */
export function reduceRunEvent(run: AgentRunState, type: string, data: unknown, now: number): AgentRunState {
  const d = isObj(data) ? data : {};
  let next: AgentRunState = { ...run };
  if (type !== 'stream_closed' && type !== 'complete' && type !== 'error') next.live = true;
  switch (type) {
    case 'mode_changed': {
      if (s(d.mode)) next.mode = s(d.mode) ?? next.mode;
      if (s(d.runState) && RUN_STATES.has(s(d.runState) ?? ''))
        next.runState = s(d.runState) ?? next.runState;
      if (s(d.planApprovalStatus))
        next.planApprovalStatus = s(d.planApprovalStatus) ?? next.planApprovalStatus;
      if (next.planApprovalStatus === 'not_required') next.plan = null;
      break;
    }
    case 'clarification_required':
      next = { ...next, mode: 'clarify', runState: 'clarifying', clarification: clarificationFrom(d) };
      break;
    case 'plan':
    case 'plan_complete':
    case 'plan_draft':
      next.plan = planFrom(d) ?? next.plan;
      break;
    case 'plan_approved':
      next = { ...next, mode: 'act', runState: 'executing', planApprovalStatus: 'approved' };
      break;
    case 'plan_rejected':
      next = { ...next, mode: 'plan', runState: 'planning', planApprovalStatus: 'rejected' };
      break;
    case 'tool_confirmation_required':
    case 'confirmation_required':
      next = {
        ...next,
        mode: 'act',
        runState: 'awaiting_tool_confirmation',
        confirmation: confirmationFrom(d, 'tool_confirmation_required', next.sessionId ?? ''),
      };
      break;
    case 'acceptance_required':
      next = {
        ...next,
        mode: 'review',
        runState: 'awaiting_acceptance',
        confirmation: confirmationFrom(d, 'acceptance_required', next.sessionId ?? ''),
      };
      break;
    case 'step_start':
    case 'tool_call':
      if (next.runState === 'awaiting_tool_confirmation') next.runState = 'executing';
      next.confirmation = null;
      break;
    case 'complete': {
      const ok = d.success !== false;
      next = {
        ...next,
        live: false,
        confirmation: null,
        clarification: null,
        runState: ok ? 'completed' : 'failed',
        mode: ok ? 'review' : next.mode,
        planApprovalStatus:
          ok && next.planApprovalStatus !== 'not_required' ? 'approved' : next.planApprovalStatus,
      };
      break;
    }
    case 'error':
      next = { ...next, live: false, runState: 'failed', confirmation: null, clarification: null };
      break;
    case 'stream_closed':
      next.live = false;
      break;
    case 'plan_paused_for_edit':
    case 'execution_paused':
      next = { ...next, live: false, runState: 'paused_for_plan_edit', plan: planFrom(d) ?? next.plan };
      break;
    case 'resumed':
      next = {
        ...next,
        mode: 'act',
        runState: 'executing',
        planApprovalStatus: 'approved',
        plan: planFrom(d) ?? next.plan,
      };
      break;
    case 'replan_result':
    case 'plan_revised': {
      const plan = planFrom(d);
      if (type === 'replan_result' && !plan) break;
      next = {
        ...next,
        mode: 'plan',
        runState: 'awaiting_plan_approval',
        planApprovalStatus: 'awaiting_approval',
        plan: plan ?? next.plan,
      };
      break;
    }
    default:
      break;
  }
  // The trace's status follows the run between the events that set it themselves.
  const derived = deriveTraceStatus(next.runState, next.mode, next.projection.trace.status);
  const trace =
    derived !== next.projection.trace.status
      ? { ...next.projection.trace, status: derived }
      : next.projection.trace;
  next.projection = applyTraceEvent(
    { ...next.projection, trace, runState: next.runState, mode: next.mode },
    { type, data },
    now,
  );
  return next;
}

function semanticOf(session: JsonObject, run: AgentRunState): { semantic?: SemanticFacts } {
  const facts = readSemanticFacts(session.executionView) ?? run.semantic;
  return facts ? { semantic: facts } : {};
}

/** The run as a server session describes it (snapshot first on every stream, and after reloads). */
export function runFromSession(
  run: AgentRunState,
  session: JsonObject,
  conversationId: string,
): AgentRunState {
  const version = typeof session.stateVersion === 'number' ? session.stateVersion : 0;
  if (version > 0 && version < run.stateVersion) return run;
  const runState =
    s(session.runState) && RUN_STATES.has(s(session.runState) ?? '') ? s(session.runState) : run.runState;
  const pending = Array.isArray(session.pendingConfirmations)
    ? session.pendingConfirmations.filter(isObj).find((c) => c.status === 'pending')
    : undefined;
  const type =
    pending && s(pending.type) === 'acceptance_required'
      ? 'acceptance_required'
      : 'tool_confirmation_required';
  let trace: ExecutionTrace = run.projection.trace;
  if (isObj(session.executionView) && !run.live) {
    trace = convertServerView(session.executionView, {
      conversationId,
      mode: s(session.mode),
      runState,
      stateVersion: version,
      snapshotTime: typeof session.updatedAt === 'number' ? session.updatedAt : Date.now(),
      previous: run.projection.trace,
    });
  }
  return {
    ...run,
    sessionId: s(session.id) ?? run.sessionId,
    mode: s(session.mode) ?? run.mode,
    runState: runState ?? run.runState,
    planApprovalStatus: s(session.planApprovalStatus) ?? run.planApprovalStatus,
    plan: planFrom(session.plan) ?? (session.plan === null ? null : run.plan),
    clarification: clarificationFrom(session.pendingClarification),
    confirmation: pending ? confirmationFrom(pending, type, s(session.id) ?? '') : null,
    projection: { ...run.projection, trace },
    stateVersion: Math.max(version, run.stateVersion),
    ...semanticOf(session, run),
  };
}

interface RunStoreState {
  runs: Record<string, AgentRunState>;
  update: (conversationId: string, fn: (run: AgentRunState) => AgentRunState) => void;
  reset: (conversationId: string) => void;
}

export const useAgentRunStore = create<RunStoreState>((set) => ({
  runs: {},
  update: (id, fn) => set((st) => ({ runs: { ...st.runs, [id]: fn(st.runs[id] ?? initialRun()) } })),
  reset: (id) =>
    set((st) => {
      const runs = { ...st.runs };
      delete runs[id];
      return { runs };
    }),
}));

export function runOf(conversationId: string | null | undefined): AgentRunState {
  return (conversationId && useAgentRunStore.getState().runs[conversationId]) || initialRun();
}
