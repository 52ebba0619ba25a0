import { list, nonBlank, num, obj, str } from './json';
import type { Diagnostic, ExecutionTrace, JsonObject, TaskType } from './types';
import { traceWords as t } from './wording';

const DELIVERABLES: ReadonlySet<string> = new Set([
  'ANSWER',
  'REPORT',
  'CHART',
  'SQL',
  'TABLE',
  'EVIDENCE_SET',
  'QUALITY_SCORECARD',
  'ANOMALY_LIST',
  'MINING_FINDINGS',
]);

export function deliverableLabel(code: string): string {
  return DELIVERABLES.has(code) ? t(`traceText.deliverable.${code}`) : code;
}

function strings(value: unknown): string[] | undefined {
  return Array.isArray(value) ? list(value).filter((v): v is string => typeof v === 'string') : undefined;
}

function bool(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

const REASONING_ATTRIBUTES = [
  'reasoningAutoDepth',
  'reasoningProfile',
  'reasoningCapability',
  'reasoningExecutionMode',
  'reasoningDowngraded',
  'reasoningDowngradeReason',
] as const;

function defined(record: TaskType): TaskType {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as TaskType;
}

export function taskTypeFromEvent(data: JsonObject, now: number): TaskType {
  const profile = obj(data.profile) ?? {};
  const attributes = obj(profile.attributes) ?? {};
  const record: TaskType = {
    value: str(data.taskType),
    source: str(data.source),
    routeCategory: str(data.routeCategory),
    reason: str(data.reason),
    simpleQueryFastPath: bool(data.simpleQueryFastPath),
    directSkillRoute: bool(data.directSkillRoute),
    directSkillName: str(data.directSkillName),
    primaryIntent: str(data.primaryIntent),
    secondaryIntents: strings(data.secondaryIntents),
    workflow: str(data.workflow),
    dataAccessMode: str(data.dataAccessMode),
    deliverables: strings(data.deliverables),
    completionPolicy: str(data.completionPolicy),
    evidenceRequirement: str(data.evidenceRequirement),
    mutationRisk: str(data.mutationRisk),
    reasoningDepth: str(data.reasoningDepth),
    loopBudget: obj(profile.loopBudget),
    confidence: num(profile.confidence),
    profileVersion: str(profile.profileVersion) ?? num(profile.profileVersion),
    refinementCount: num(profile.refinementCount),
    refinementReason: str(profile.refinementReason),
    updatedAt: now,
  };
  for (const key of REASONING_ATTRIBUTES) {
    const v = attributes[key];
    if (typeof v === 'string' || typeof v === 'boolean') record[key] = v;
  }
  return defined(record);
}

const COMPARED = [
  'value',
  'routeCategory',
  'simpleQueryFastPath',
  'directSkillRoute',
  'directSkillName',
  'primaryIntent',
  'secondaryIntents',
  'workflow',
  'deliverables',
  'completionPolicy',
  'evidenceRequirement',
  'mutationRisk',
  'loopBudget',
  'dataAccessMode',
  'reasoningDepth',
  ...REASONING_ATTRIBUTES,
  'confidence',
] as const;

function comparable(value: unknown, sorted: boolean): string {
  if (Array.isArray(value) && sorted) return JSON.stringify([...value].sort());
  return JSON.stringify(value ?? null);
}

export function sameTaskType(a: TaskType | undefined, b: TaskType): boolean {
  if (a === undefined) return false;
  return COMPARED.every(
    (k) => comparable(a[k], k === 'deliverables') === comparable(b[k], k === 'deliverables'),
  );
}

const DETAIL_FIELDS = [
  'source',
  'routeCategory',
  'reason',
  'simpleQueryFastPath',
  'directSkillRoute',
  'directSkillName',
  'primaryIntent',
  'workflow',
  'deliverables',
  'completionPolicy',
  'evidenceRequirement',
  'mutationRisk',
  'loopBudget',
] as const;

function taskTypeDetails(t: TaskType): JsonObject {
  const out: JsonObject = { taskType: t.value };
  for (const key of DETAIL_FIELDS) if (t[key] !== undefined) out[key] = t[key];
  return out;
}

function lockedSummary(type: TaskType): string {
  let text = t('traceText.typeLocked', { value: type.value ?? '' });
  if (type.directSkillRoute === true)
    text += t('traceText.directSkillNote', { name: type.directSkillName ?? 'unknown' });
  else if (type.simpleQueryFastPath === true) text += t('traceText.fastPathNote');
  const deliverables = Array.isArray(type.deliverables) ? (type.deliverables as string[]) : [];
  if (deliverables.length > 0) {
    text += t('traceText.expectedOutputs', { items: deliverables.map(deliverableLabel).join(' + ') });
  }
  return text;
}

// A new task type replaces the old one and is announced; the same type again only refreshes
// its routing facts.
export function applyTaskTypeChanged(trace: ExecutionTrace, data: JsonObject, now: number): ExecutionTrace {
  const next = taskTypeFromEvent(data, now);
  if (next.value === undefined && trace.taskType?.value === undefined) return trace;
  if (sameTaskType(trace.taskType, next)) {
    const refreshed: TaskType = { ...trace.taskType };
    for (const key of [
      'routeCategory',
      'simpleQueryFastPath',
      'directSkillRoute',
      'directSkillName',
      'reason',
      'profileVersion',
      'refinementCount',
      'refinementReason',
    ]) {
      if (next[key] !== undefined) refreshed[key] = next[key];
    }
    return { ...trace, taskType: { ...refreshed, updatedAt: now } };
  }
  const summary = lockedSummary(next);
  const diagnostic: Diagnostic = {
    id: `task_type_changed-${now}`,
    type: 'task_type_changed',
    summary,
    severity: 'info',
    timestamp: now,
    details: taskTypeDetails(next),
  };
  const kept =
    next.source === 'plan_reconciler'
      ? trace.diagnostics.filter((d) => d.type !== 'task_type_changed')
      : trace.diagnostics.filter((d) => !(d.type === 'task_type_changed' && d.summary === summary));
  return { ...trace, taskType: next, diagnostics: [...kept, diagnostic] };
}

function replaceDiagnostic(trace: ExecutionTrace, diagnostic: Diagnostic): Diagnostic[] {
  return [...trace.diagnostics.filter((d) => d.type !== diagnostic.type), diagnostic];
}

// Patches apply only to a task type that has (or gets) a value.
function patchTaskType(trace: ExecutionTrace, patch: TaskType, now: number): TaskType | undefined {
  if (trace.taskType?.value === undefined && patch.value === undefined) return trace.taskType;
  return { ...trace.taskType, ...defined(patch), updatedAt: patch.updatedAt ?? now };
}

const CONTRACT_LISTS = [
  'requiredDeliverables',
  'optionalDeliverables',
  'forbiddenDeliverables',
  'allowedTools',
  'finishPreconditions',
  'stopConditions',
] as const;

export function applyContractBuilt(trace: ExecutionTrace, data: JsonObject, now: number): ExecutionTrace {
  const profile = obj(data.profile) ?? {};
  const contract = obj(data.contract) ?? {};
  const summary: JsonObject = {};
  for (const key of CONTRACT_LISTS) {
    const values = strings(contract[key]);
    if (values !== undefined) summary[key] = values;
  }
  if (typeof contract.requiredEvidence === 'string') summary.requiredEvidence = contract.requiredEvidence;
  if (typeof contract.allowPartialCompletion === 'boolean') {
    summary.allowPartialCompletion = contract.allowPartialCompletion;
  }
  const fromProfile = taskTypeFromEvent({ profile }, now);
  delete fromProfile.updatedAt;
  const patch: TaskType = { ...fromProfile, contractSummary: summary, value: str(profile.legacyType) };
  const parts: string[] = [];
  const required = strings(summary.requiredDeliverables) ?? [];
  const forbidden = strings(summary.forbiddenDeliverables) ?? [];
  const sep = t('traceText.listSep');
  if (required.length > 0)
    parts.push(t('traceText.mustDeliver', { items: required.map(deliverableLabel).join(sep) }));
  if (forbidden.length > 0) {
    parts.push(t('traceText.forbidDeliver', { items: forbidden.map(deliverableLabel).join(sep) }));
  }
  const evidence = str(summary.requiredEvidence);
  if (evidence !== undefined && evidence !== '' && evidence !== 'NONE')
    parts.push(t('traceText.evidenceRequired', { evidence }));
  const diagnostic: Diagnostic = {
    id: `task_contract_built-${now}`,
    type: 'task_contract_built',
    summary:
      parts.length > 0
        ? t('traceText.contractBuiltWith', { parts: parts.join(t('traceText.partSep')) })
        : t('traceText.contractBuilt'),
    severity: 'info',
    timestamp: now,
    details: summary,
  };
  return {
    ...trace,
    taskType: patchTaskType(trace, patch, now),
    diagnostics: replaceDiagnostic(trace, diagnostic),
  };
}

export function applyProgressUpdated(trace: ExecutionTrace, data: JsonObject, now: number): ExecutionTrace {
  let taskType = trace.taskType;
  const required = strings(obj(taskType?.contractSummary)?.requiredDeliverables) ?? [];
  const acquired = strings(data.acquiredDeliverables);
  if (taskType !== undefined && required.length > 0 && acquired !== undefined) {
    taskType = { ...taskType, missingDeliverables: required.filter((r) => !acquired.includes(r)) };
  }
  const idle = num(data.noProgressTurns);
  if (taskType !== undefined && idle === 0) {
    taskType = { ...taskType };
    delete taskType.stagnationStatus;
  }
  const parts: string[] = [];
  const done = num(data.completedSteps);
  const total = num(data.totalSteps);
  if (done !== undefined && total !== undefined) parts.push(t('traceText.planProgress', { done, total }));
  if (acquired !== undefined) parts.push(t('traceText.acquired', { count: acquired.length }));
  const evidence = num(data.evidenceCount);
  if (evidence !== undefined) parts.push(t('traceText.evidenceCount', { count: evidence }));
  const diagnostic: Diagnostic = {
    id: `progress_updated-${now}`,
    type: 'progress_updated',
    summary:
      parts.length > 0
        ? t('traceText.progressWith', { parts: parts.join(t('traceText.clauseSep')) })
        : t('traceText.progress'),
    severity: idle !== undefined && idle > 0 ? 'warning' : 'info',
    timestamp: now,
    details: data,
  };
  return { ...trace, taskType, diagnostics: replaceDiagnostic(trace, diagnostic) };
}

export function applyStagnation(trace: ExecutionTrace, data: JsonObject, now: number): ExecutionTrace {
  const action = nonBlank(data.action);
  const reason = nonBlank(data.reason) ?? t('traceText.stagnationDefault');
  const diagnostic: Diagnostic = {
    id: `stagnation_detected-${now}`,
    type: 'stagnation_detected',
    summary: action !== undefined ? t('traceText.stagnationWith', { action }) : t('traceText.stagnation'),
    severity: 'warning',
    timestamp: now,
    details: data,
  };
  const status = action !== undefined ? `${action}: ${reason}` : reason;
  const taskType = trace.taskType !== undefined ? { ...trace.taskType, stagnationStatus: status } : undefined;
  return { ...trace, taskType, diagnostics: replaceDiagnostic(trace, diagnostic) };
}

export function applyCompletionGuard(trace: ExecutionTrace, data: JsonObject): ExecutionTrace {
  if (trace.taskType === undefined) return trace;
  const taskType = { ...trace.taskType };
  const deliverables = strings(data.missingDeliverables);
  const evidence = strings(data.missingEvidence);
  if (deliverables !== undefined) taskType.missingDeliverables = deliverables;
  if (evidence !== undefined) taskType.missingEvidence = evidence;
  return { ...trace, taskType };
}
