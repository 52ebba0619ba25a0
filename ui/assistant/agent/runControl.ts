import type { AgentRunState, RunPlan } from './runStore';

/** Tools the step-insertion form offers, in the order it lists them. */
export const INSERTABLE_TOOLS = [
  'listProjects',
  'listTables',
  'getTableSchema',
  'getMultiTableSchema',
  'getTablePartitions',
  'getTableStatistics',
  'searchSqlKnowledge',
  'executeSqlSnippet',
  'executeQuery',
  'saveReport',
  'generateChart',
  'addPartition',
] as const;

/** Where an inserted step goes when it should come before every other step. */
export const INSERT_AT_START = '__start__';

const BUSY = new Set(['ready_to_plan', 'planning', 'executing', 'replanning']);

/** Which run-control buttons a run offers now. */
export interface RunControlOffer {
  /** Pause at the next turn boundary (the run keeps its state and can go on). */
  pause: boolean;
  /** Go on after a pause. */
  resume: boolean;
  /** Open the plan for editing (the run pauses first when it is executing). */
  editPlan: boolean;
  /** The plan editor is open. */
  editing: boolean;
}

export function runControlOffer(run: AgentRunState, external: boolean): RunControlOffer {
  const state = run.runState;
  const hasPlan = !!run.plan && run.plan.steps.length > 0;
  if (external) return { pause: false, resume: false, editPlan: false, editing: false };
  return {
    pause: BUSY.has(state),
    resume: state === 'paused',
    editPlan:
      hasPlan &&
      (state === 'executing' ||
        state === 'paused' ||
        (state === 'awaiting_plan_approval' && run.planApprovalStatus === 'awaiting_approval')),
    editing: state === 'paused_for_plan_edit',
  };
}

/**
 * A step can be moved, skipped or followed by an insertion only while it has not started: its
 * status is pending, or it has none and comes after the current step.
 */
export function isPendingStep(plan: RunPlan, index: number): boolean {
  const step = plan.steps[index];
  if (!step) return false;
  if (step.status) return step.status === 'pending';
  return index > (plan.currentStepIndex ?? -1);
}

export function pendingStepIds(plan: RunPlan): string[] {
  return plan.steps.filter((_, i) => isPendingStep(plan, i)).map((s) => s.id);
}

/** The pending steps' order after one of them swaps with its neighbour; null at either end. */
export function movedOrder(order: readonly string[], id: string, delta: -1 | 1): string[] | null {
  const at = order.indexOf(id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= order.length) return null;
  const next = [...order];
  next[at] = order[to] as string;
  next[to] = id;
  return next;
}

/** The pending steps' order after a step is dropped onto another: it takes that step's place. */
export function droppedOrder(order: readonly string[], dragged: string, target: string): string[] | null {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return null;
  const next = order.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

// ---- checkpoints -------------------------------------------------------------------------------

export interface Checkpoint {
  id: string;
  timestamp: number;
  mode: string;
  stepIndex: number;
  goal: string;
  checklist: { title: string; status: string }[];
  allowedTools: string[];
  pendingConfirmationIds: string[];
  reason: string;
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function obj(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function arr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** The checkpoint list as the server gives it, newest first; entries without an id are left out. */
export function checkpointsFrom(list: readonly unknown[]): Checkpoint[] {
  const out: Checkpoint[] = [];
  for (const raw of list) {
    const c = obj(raw);
    if (!str(c.id)) continue;
    const ts = typeof c.timestamp === 'number' ? c.timestamp : Date.parse(str(c.timestamp)) || 0;
    out.push({
      id: str(c.id),
      timestamp: ts,
      mode: str(c.mode),
      stepIndex: typeof c.stepIndex === 'number' ? c.stepIndex : 0,
      goal: str(c.goal),
      checklist: arr(c.checklistSnapshot).map((i) => ({
        title: str(obj(i).title),
        status: str(obj(i).status),
      })),
      allowedTools: arr(obj(c.scopeContractSnapshot).allowedTools).filter(
        (t): t is string => typeof t === 'string',
      ),
      pendingConfirmationIds: arr(c.pendingConfirmationIds).filter((t): t is string => typeof t === 'string'),
      reason: str(obj(c.contextData).phaseCheckpointReason),
    });
  }
  return out.sort((a, b) => b.timestamp - a.timestamp);
}

/** A catalogue key and its values. */
export interface Text {
  key: string;
  values?: Record<string, string | number>;
}

const REASON_KEYS: Record<string, string> = {
  plan_approved: 'cpPlanApproved',
  plan_revised: 'cpPlanRevised',
  tool_confirmed: 'cpToolConfirmed',
};

const PHASE_KEYS: Record<string, string> = {
  clarify: 'phaseClarify',
  plan: 'phasePlan',
  act: 'phaseAct',
  review: 'phaseReview',
};

export function checkpointTitle(c: Checkpoint): Text {
  const key = REASON_KEYS[c.reason];
  return key ? { key } : { key: 'cpStep', values: { n: c.stepIndex } };
}

export function checkpointPhase(c: Checkpoint): Text {
  return { key: PHASE_KEYS[c.mode] ?? 'phaseUnknown' };
}

/** How long ago a checkpoint was taken; past a day, its month, day and time. */
export function checkpointAge(timestamp: number, now: number): Text {
  const minutes = Math.floor((now - timestamp) / 60_000);
  if (minutes < 1) return { key: 'ageJustNow' };
  if (minutes < 60) return { key: 'ageMinutes', values: { n: minutes } };
  if (minutes < 24 * 60) return { key: 'ageHours', values: { n: Math.floor(minutes / 60) } };
  const d = new Date(timestamp);
  const pad = (n: number) => String(n).padStart(2, '0');
  return {
    key: 'ageDate',
    values: {
      month: d.getMonth() + 1,
      day: d.getDate(),
      time: `${pad(d.getHours())}:${pad(d.getMinutes())}`,
    },
  };
}

export function checklistProgress(c: Checkpoint): { done: number; total: number } {
  return { done: c.checklist.filter((i) => i.status === 'done').length, total: c.checklist.length };
}

// ---- refusals ----------------------------------------------------------------------------------

export type ControlAction =
  'pause' | 'resume' | 'editPlan' | 'skip' | 'insert' | 'reorder' | 'resumeEdit' | 'replan' | 'checkpoint';

const CONFLICT_KEYS: Record<ControlAction, string> = {
  pause: 'conflictPause',
  resume: 'conflictResume',
  editPlan: 'conflictEditPlan',
  skip: 'conflictSkip',
  insert: 'conflictInsert',
  reorder: 'conflictReorder',
  resumeEdit: 'conflictResumeEdit',
  replan: 'conflictReplan',
  checkpoint: 'conflictCheckpoint',
};

const FAILURE_KEYS: Record<ControlAction, string> = {
  pause: 'failedPause',
  resume: 'failedResume',
  editPlan: 'failedEditPlan',
  skip: 'failedSkip',
  insert: 'failedInsert',
  reorder: 'failedReorder',
  resumeEdit: 'failedResumeEdit',
  replan: 'failedReplan',
  checkpoint: 'failedCheckpoint',
};

/**
 * What the user reads when the server refuses a run-control request: a refusal because of the
 * run's state (409) says what the state does not allow; other failures name the action.
 */
export function refusalText(action: ControlAction, error: unknown): Text {
  const status =
    typeof error === 'object' && error !== null && typeof (error as { status?: unknown }).status === 'number'
      ? (error as { status: number }).status
      : 0;
  if (status === 409) return { key: CONFLICT_KEYS[action] };
  if (status === 404) return { key: 'notFound' };
  return { key: FAILURE_KEYS[action] };
}
