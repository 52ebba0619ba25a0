import { useTranslation } from 'react-i18next';
import type { Diagnostic, ExecutionTrace, JsonObject, TaskType } from '../../trace/types';
import { isObject as isObj, nonBlank as s, num as n } from '../../trace/json';
import { ProvenanceSection } from '../../insight/components/ProvenanceSection';
import { translate } from '../../../i18n';
import { displayDetailText, displayServerText } from '../../../i18n/serverTexts';

const listSep = () => translate('traceText.listSep');
/** Fixed server terms in the language in use, joined the way that language lists things. */
const serverList = (items: string[]) => items.map(displayServerText).join(listSep());

type T = (key: string, options?: Record<string, unknown>) => string;

const WORKFLOW_ICONS: Record<string, string> = {
  DIRECT_SKILL: '⚡',
  DIRECT_QUERY: '⚡',
  SCHEMA_FIRST_QUERY: '📋',
  KNOWLEDGE_FIRST_QUERY: '📚',
  MULTI_STEP_ANALYSIS: '🔍',
  QUALITY_AUDIT: '🧪',
  ANOMALY_DIAGNOSIS: '🚨',
  MINING_PIPELINE: '⛏️',
  ROOT_CAUSE_ANALYSIS: '🧭',
  VISUALIZATION: '📊',
};
const DELIVERABLE_ICONS: Record<string, string> = {
  ANSWER: '💬',
  EVIDENCE_SET: '🧾',
  REPORT: '📄',
  CHART: '📊',
  QUALITY_SCORECARD: '✅',
  ANOMALY_LIST: '🚨',
  MINING_FINDINGS: '🔎',
  SQL: '🧠',
  TABLE: '🗂️',
};
const STRATEGY_ICONS: Record<string, string> = {
  auto: '🤖',
  fast: '⚡',
  balanced: '⚖️',
  deep: '🧠',
  fixed: '📌',
};
const CAPABILITY_ICONS: Record<string, string> = { SUPPORTED: '✅', UNSUPPORTED: '⚠️', UNKNOWN: '❓' };

function strings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

/** A code's label from a vocabulary of the catalogue; unknown codes are shown as they are. */
export function vocab(t: T, group: string, code: string): string {
  return t(`${group}.${code}`, { defaultValue: code });
}

export function taskTypeLabel(t: T, value: string | undefined): string {
  if (value === 'A') return t('taskTypeA');
  if (value === 'B') return t('taskTypeB');
  if (value === 'C') return t('taskTypeC');
  return t('taskTypeUnknown');
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="agent-kv">
      <span className="agent-kv-label">{label}</span>
      <span>{children}</span>
    </div>
  );
}

/** What the run was classified as and what completes it. */
export function TaskTypeCard({ taskType }: { taskType: TaskType }) {
  const { t } = useTranslation('agentTrace');
  const value = s(taskType.value);
  const label = taskTypeLabel(t, value);
  const workflow = s(taskType.workflow);
  const policy = s(taskType.completionPolicy);
  let sentence = t('sentence', { label });
  if (workflow) sentence += t('sentenceWorkflow', { hint: vocab(t, 'workflowHint', workflow) });
  if (policy) sentence += t('sentencePolicy', { label: vocab(t, 'policy', policy) });
  const primary = s(taskType.primaryIntent);
  const secondary = strings(taskType.secondaryIntents);
  const confidence = n(taskType.confidence);
  const deliverables = strings(taskType.deliverables);
  const evidence = s(taskType.evidenceRequirement);
  const risk = s(taskType.mutationRisk);
  const budget = isObj(taskType.loopBudget) ? taskType.loopBudget : undefined;
  const contract = isObj(taskType.contractSummary) ? taskType.contractSummary : undefined;
  const missing = strings(taskType.missingDeliverables);
  const missingEvidence = strings(taskType.missingEvidence);
  const depth = s(taskType.reasoningDepth);
  const autoDepth = s(taskType.reasoningAutoDepth);
  const profile = s(taskType.reasoningProfile);
  const capability = s(taskType.reasoningCapability);
  const execMode = s(taskType.reasoningExecutionMode);
  const labels = (codes: string[]) => codes.map((c) => vocab(t, 'deliverable', c)).join(listSep());
  const budgetParts = budget
    ? [
        n(budget.maxIterations) !== undefined && t('maxIterations', { n: budget.maxIterations }),
        n(budget.maxSameActionRetries) !== undefined && t('sameAction', { n: budget.maxSameActionRetries }),
        n(budget.maxSameSqlFailures) !== undefined && t('sameSql', { n: budget.maxSameSqlFailures }),
        n(budget.maxFinishAttempts) !== undefined && t('finishAttempts', { n: budget.maxFinishAttempts }),
        n(budget.stagnationThreshold) !== undefined &&
          t('stagnationThreshold', { n: budget.stagnationThreshold }),
      ].filter((x): x is string => typeof x === 'string')
    : [];
  return (
    <div className="agent-card agent-task-type" data-testid="agent-task-type">
      <div className="agent-card-title">
        {label} <span className="agent-badge">{t('typeValue', { value: value ?? '' })}</span>
      </div>
      <div>{sentence}</div>
      <div className="agent-section-title">{t('route')}</div>
      {(primary || secondary.length > 0) && (
        <Row label={t('intentTitle')}>
          {primary && <span>{t('primaryIntent', { label: vocab(t, 'intent', primary) })} </span>}
          {secondary.map((i) => (
            <span key={i}>{t('secondaryIntent', { label: vocab(t, 'intent', i) })} </span>
          ))}
          {confidence !== undefined && (
            <span>{t('confidence', { n: Math.round(confidence <= 1 ? confidence * 100 : confidence) })}</span>
          )}
        </Row>
      )}
      {workflow && (
        <Row label={t('workflowTitle')}>
          {WORKFLOW_ICONS[workflow] ? `${WORKFLOW_ICONS[workflow]} ` : ''}
          {vocab(t, 'workflow', workflow)}
        </Row>
      )}
      {deliverables.length > 0 && (
        <Row label={t('deliverablesTitle')}>
          {deliverables
            .map(
              (d) => `${DELIVERABLE_ICONS[d] ? `${DELIVERABLE_ICONS[d]} ` : ''}${vocab(t, 'deliverable', d)}`,
            )
            .join(' ')}
        </Row>
      )}
      {policy && <div>{t('completionLine') + vocab(t, 'policy', policy)}</div>}
      {evidence && <div>{t('evidenceLine') + vocab(t, 'evidence', evidence)}</div>}
      {risk && <div>{t('riskLine') + vocab(t, 'risk', risk)}</div>}
      {budgetParts.length > 0 && <Row label={t('loopBudget')}>{budgetParts.join(' · ')}</Row>}
      {(contract || missing.length > 0 || missingEvidence.length > 0 || s(taskType.stagnationStatus)) && (
        <div className="agent-contract">
          <div className="agent-section-title">{t('contract')}</div>
          {contract && strings(contract.requiredDeliverables).length > 0 && (
            <div>{t('mustDeliver') + labels(strings(contract.requiredDeliverables))}</div>
          )}
          {contract && strings(contract.forbiddenDeliverables).length > 0 && (
            <div>{t('forbiddenDeliver') + labels(strings(contract.forbiddenDeliverables))}</div>
          )}
          {contract && strings(contract.optionalDeliverables).length > 0 && (
            <div>{t('optionalDeliver') + labels(strings(contract.optionalDeliverables))}</div>
          )}
          {contract && strings(contract.allowedTools).length > 0 && (
            <div>{t('allowedTools') + serverList(strings(contract.allowedTools))}</div>
          )}
          {contract && strings(contract.finishPreconditions).length > 0 && (
            <div>{t('finishPreconditions') + serverList(strings(contract.finishPreconditions))}</div>
          )}
          {contract && strings(contract.stopConditions).length > 0 && (
            <div>{t('stopConditions') + serverList(strings(contract.stopConditions))}</div>
          )}
          {contract && typeof contract.allowPartialCompletion === 'boolean' && (
            <div>{t('allowPartial') + (contract.allowPartialCompletion ? t('yes') : t('no'))}</div>
          )}
          {missing.length > 0 && <div>{t('missingNow') + labels(missing)}</div>}
          {missingEvidence.length > 0 && <div>{t('missingEvidence') + serverList(missingEvidence)}</div>}
          {s(taskType.stagnationStatus) && <div>{t('stagnationStatus') + s(taskType.stagnationStatus)}</div>}
        </div>
      )}
      {depth && depth !== 'NONE' && (
        <Row label={t('reasoningDepth')}>
          {vocab(t, 'depth', depth)}
          {autoDepth && autoDepth !== depth ? ` (${t('autoDepth')}${vocab(t, 'depth', autoDepth)})` : ''}
          {profile ? ` · ${STRATEGY_ICONS[profile] ?? ''} ${vocab(t, 'strategy', profile)}` : ''}
          {capability ? ` · ${CAPABILITY_ICONS[capability] ?? ''} ${vocab(t, 'capability', capability)}` : ''}
          {execMode ? ` · ${vocab(t, 'execMode', execMode)}（${vocab(t, 'execModeHint', execMode)}）` : ''}
        </Row>
      )}
      {taskType.reasoningDowngraded === true && (
        <div>
          {t('downgraded', { reason: s(taskType.reasoningDowngradeReason) ?? t('downgradeDefault') })}
        </div>
      )}
      {s(taskType.source) && (
        <div className="agent-muted">
          {t('routeSource', { source: s(taskType.source) })}
          {s(taskType.reason) ? ` · ${displayServerText(s(taskType.reason) ?? '')}` : ''}
        </div>
      )}
      {taskType.directSkillRoute === true && (
        <div className="agent-muted">
          {t('directSkill', { name: s(taskType.directSkillName) ?? 'unknown' })}
        </div>
      )}
      {s(taskType.routeCategory) && (
        <div className="agent-muted">{t('routeCategory', { category: s(taskType.routeCategory) })}</div>
      )}
      {(n(taskType.refinementCount) ?? 0) > 0 && (
        <div className="agent-muted">
          {t('refinements', { n: taskType.refinementCount })}
          {s(taskType.refinementReason) ? ` · ${s(taskType.refinementReason)}` : ''}
        </div>
      )}
    </div>
  );
}

const SEVERITY_RANK: Record<string, number> = { info: 0, warning: 1, error: 2 };

export function worstSeverity(diagnostics: readonly Diagnostic[]): Diagnostic['severity'] | undefined {
  let worst: Diagnostic['severity'] | undefined;
  for (const d of diagnostics)
    if (worst === undefined || (SEVERITY_RANK[d.severity] ?? 0) > (SEVERITY_RANK[worst] ?? 0))
      worst = d.severity;
  return worst;
}

function clock(ts: number): string {
  const d = new Date(ts);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((x) => String(x).padStart(2, '0')).join(':');
}

/** A detail value as the diagnostics list shows it; `code` is what the server coded it as. */
export function detailText(t: T, value: unknown, code?: unknown): string {
  if (code !== undefined && code !== null) {
    const worded = displayDetailText(value, code);
    if (Array.isArray(worded)) return worded.join(listSep());
    if (worded !== undefined) return worded;
  }
  if (typeof value === 'boolean') return value ? t('yes') : t('no');
  if (Array.isArray(value))
    return value
      .map((v) => (typeof v === 'string' ? displayServerText(v) : JSON.stringify(v)))
      .join(listSep());
  if (isObj(value)) return JSON.stringify(value);
  if (typeof value === 'string') return displayServerText(value);
  return String(value);
}

/** Where a finding's details keep the codes of their texts, by detail name. */
const CODES = 'textCodes';

function detailCode(details: JsonObject | undefined, key: string): unknown {
  const codes = details?.[CODES];
  if (!isObj(codes)) return undefined;
  // A stagnation finding keeps its suggested actions under the event's own name.
  return codes[key] ?? (key === 'suggestedNextActions' ? codes.suggestedActions : undefined);
}

function ms(v: unknown): string | undefined {
  const x = n(v);
  return x === undefined ? undefined : `${Math.round(x)}ms`;
}

function PlanningTimings({ timings }: { timings: JsonObject }) {
  const { t } = useTranslation('agentTrace');
  const rows: [string, string | undefined][] =
    timings.resumedFromApproved === true
      ? [
          [t('path'), t('approvedPath')],
          [t('planningCall'), t('skippedApproved')],
        ]
      : timings.deterministicHit === true
        ? [
            [t('path'), t('playbookPath')],
            [t('llmCall'), t('skippedDeterministic')],
            [t('planningTime'), ms(timings.totalMs)],
          ]
        : [
            [t('path'), t('llmPath')],
            [t('llmPlanning'), ms(timings.llmPlanMs)],
            [t('planningTotal'), ms(timings.totalMs)],
          ];
  return (
    <div className="agent-timings" data-testid="agent-planning-timings">
      <div className="agent-section-title">{t('planningPerf')}</div>
      {rows
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => (
          <Row key={k} label={k}>
            {v}
          </Row>
        ))}
    </div>
  );
}

export function hasDiagnosticsSection(trace: ExecutionTrace): boolean {
  return trace.diagnostics.length > 0 || isObj(trace.timings) || provenanceNodes(trace) > 0;
}

export function provenanceNodes(trace: ExecutionTrace): number {
  return isObj(trace.provenance) ? (n(trace.provenance.nodeCount) ?? 0) : 0;
}

/** The badge of the diagnostics section: how many findings, else the provenance size, else timings. */
export function diagnosticsBadge(t: T, trace: ExecutionTrace): string {
  if (trace.diagnostics.length > 0) return String(trace.diagnostics.length);
  const nodes = provenanceNodes(trace);
  if (nodes > 0) return t('nodes', { n: nodes });
  return 'Perf';
}

export function DiagnosticsList({ trace }: { trace: ExecutionTrace }) {
  const { t } = useTranslation('agentTrace');
  return (
    <div className="agent-diagnostics" data-testid="agent-diagnostics">
      {isObj(trace.timings) && <PlanningTimings timings={trace.timings} />}
      {trace.diagnostics.map((d) => (
        <div
          key={d.id}
          className={`agent-diagnostic agent-diagnostic-${d.severity}`}
          data-testid="agent-diagnostic"
        >
          <div className="agent-diagnostic-head">
            <span className="agent-badge">{t(`severity.${d.severity}`)}</span>
            <span>{displayServerText(d.summary)}</span>
            <span className="agent-muted">{clock(d.timestamp)}</span>
          </div>
          {d.details &&
            Object.entries(d.details)
              .filter(([k, v]) => k !== CODES && v !== undefined && v !== null && v !== '')
              .map(([k, v]) => (
                <Row key={k} label={t(`detail.${k}`, { defaultValue: k })}>
                  {detailText(t, v, detailCode(d.details, k))}
                </Row>
              ))}
        </div>
      ))}
      <ProvenanceSection provenance={trace.provenance} />
    </div>
  );
}
