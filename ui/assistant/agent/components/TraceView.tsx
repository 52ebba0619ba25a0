import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type {
  DisplayPayload,
  ExecutionTrace,
  JsonObject,
  StepStatus,
  TracePlanStep,
  TraceStep,
  TraceToolCall,
} from '../../trace/types';
import { ArchiveCard, ChartCard, LinkCard, MarkdownCard, SnippetSearchCard } from './ResultCards';
import { ARCHIVE_TOOLS } from '../archive';
import { ResultTable } from './ResultTable';
import {
  DiagnosticsList,
  diagnosticsBadge,
  hasDiagnosticsSection,
  provenanceNodes,
  TaskTypeCard,
  worstSeverity,
} from './TraceSections';
import { MarkdownView } from '../../markdown/MarkdownView';
import './agent.css';
import { isObject as isObj } from '../../trace/json';
import { displayServerText as shownText } from '../../../i18n/serverTexts';
import { shownMessageText } from '../../state/messageText';

export function formatTraceDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  return `${(ms / 60_000).toFixed(1)}m`;
}

const STEP_LABEL: Record<StepStatus, string> = {
  completed: 'stepCompleted',
  skipped: 'stepSkipped',
  blocked: 'stepBlocked',
  running: 'stepRunning',
  error: 'stepError',
  pending: 'stepPending',
};
const STEP_ICON: Record<StepStatus, string> = {
  completed: '✓',
  skipped: '↷',
  blocked: '⊘',
  running: '◌',
  error: '✗',
  pending: '○',
};
const TRACE_STATUS: Record<string, string> = {
  planning: 'statusPlanning',
  executing: 'statusExecuting',
  paused: 'statusPaused',
  completed: 'statusCompleted',
  error: 'statusError',
};
const CALL_STATUS: Record<string, string> = {
  success: 'callSuccess',
  blocked: 'callBlocked',
  running: 'callRunning',
  error: 'callError',
};

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function SchemaCard({ payload }: { payload: JsonObject }) {
  const { t } = useTranslation('agent');
  const cols = Array.isArray(payload.columns) ? payload.columns.filter(isObj) : [];
  const parts = Array.isArray(payload.partitionColumns) ? payload.partitionColumns.filter(isObj) : [];
  return (
    <div className="agent-card" data-testid="agent-schema-card">
      <div className="agent-card-title">{t('schemaTitle', { table: str(payload.table) })}</div>
      <table>
        <thead>
          <tr>
            <th>{t('columnName')}</th>
            <th>{t('columnType')}</th>
            <th>{t('columnComment')}</th>
          </tr>
        </thead>
        <tbody>
          {cols.map((c) => (
            <tr key={str(c.name)}>
              <td>{str(c.name)}</td>
              <td>{str(c.type)}</td>
              <td>{str(c.comment)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {parts.length > 0 && (
        <div>
          {t('partitioned')} · {t('partitionKeys')}: {parts.map((p) => str(p.name)).join(', ')}
        </div>
      )}
    </div>
  );
}

function ErrorCard({ payload, facts }: { payload: JsonObject; facts?: JsonObject | undefined }) {
  const { t } = useTranslation('agent');
  const logview = str(payload.logviewUrl) || str(facts?.logviewUrl);
  return (
    <div className="agent-card agent-card-error" data-testid="agent-error-card">
      <div className="agent-card-title">{str(payload.title) || t('failed')}</div>
      <div>{str(payload.message) || str(payload.error)}</div>
      {str(facts?.errorCode) && (
        <div>
          {t('errorCode')}
          {str(facts?.errorCode)}
        </div>
      )}
      {str(payload.suggestion) && (
        <div>
          {t('fixSuggestion')}
          {str(payload.suggestion)}
        </div>
      )}
      {logview && (
        <>
          <a href={logview} target="_blank" rel="noreferrer">
            Logview
          </a>
          <button type="button" onClick={() => void navigator.clipboard?.writeText(logview)}>
            {t('copyUrl')}
          </button>
        </>
      )}
    </div>
  );
}

export function DisplayCard({ display, facts }: { display: DisplayPayload; facts?: JsonObject | undefined }) {
  const { t } = useTranslation('agent');
  const payload = isObj(display.payload) ? display.payload : {};
  switch (display.type) {
    case 'table':
      return <ResultTable payload={payload} />;
    case 'schema':
      return <SchemaCard payload={payload} />;
    case 'multi_schema':
      return (
        <div className="agent-card">
          <div className="agent-card-title">
            {t('multiSchema', { count: Array.isArray(payload.tables) ? payload.tables.length : 0 })}
          </div>
          {(Array.isArray(payload.tables) ? payload.tables.filter(isObj) : []).map((tb) => (
            <SchemaCard key={str(tb.table)} payload={tb} />
          ))}
        </div>
      );
    case 'link':
      return <LinkCard payload={payload} />;
    case 'markdown':
      return <MarkdownCard payload={payload} />;
    case 'chart':
      return <ChartCard payload={payload} />;
    case 'snippet_search':
      return <SnippetSearchCard payload={payload} />;
    case 'error':
      return <ErrorCard payload={payload} facts={facts} />;
    case 'partitions': {
      const values = Array.isArray(payload.partitions) ? payload.partitions : [];
      return (
        <div className="agent-card">
          <div className="agent-card-title">{t('partitionList', { table: str(payload.table) })}</div>
          {values.length === 0
            ? t('noPartitions')
            : values.map((v) => <div key={String(v)}>{String(v)}</div>)}
        </div>
      );
    }
    case 'metric_cards':
      return (
        <div className="agent-metrics">
          {(Array.isArray(payload.metrics) ? payload.metrics.filter(isObj) : []).map((m) => (
            <div key={str(m.label)} className="agent-metric">
              <div>{str(m.label)}</div>
              <b>{String(m.value ?? '')}</b>
            </div>
          ))}
        </div>
      );
    default:
      return null;
  }
}

function argumentsLine(args: unknown, t: (k: string) => string): string {
  if (!isObj(args) || Object.keys(args).length === 0) return t('noArgs');
  const shown = Object.entries(args).filter(([k]) => k !== 'sql');
  if (shown.length === 0) return t('sqlArgOnly');
  return shown
    .slice(0, 3)
    .map(([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`)
    .join(' · ');
}

function ToolCard({ call, showDisplay }: { call: TraceToolCall; showDisplay: boolean }) {
  const { t } = useTranslation('agent');
  return (
    <div className={`agent-tool-card agent-tool-${call.status}`} data-testid="agent-tool-card">
      <div className="agent-tool-head">
        <b>{call.tool}</b>
        {call.targetLabel && <span> · {shownText(call.targetLabel)}</span>}
        <span className="agent-tool-status">{t(CALL_STATUS[call.status] ?? 'callPending')}</span>
        {typeof call.duration === 'number' && <span>{formatTraceDuration(call.duration)}</span>}
      </div>
      {call.summary && <div className="agent-tool-summary">{shownText(call.summary)}</div>}
      <div className="agent-tool-args">
        {t('argsLabel')}
        {argumentsLine(call.args, t)}
      </div>
      {call.sqlPreview && <pre className="agent-sql">{call.sqlPreview}</pre>}
      {ARCHIVE_TOOLS.has(call.tool) && <ArchiveCard call={call} />}
      {(call.resultSummary || call.error) && (
        <div className="agent-tool-result">
          {t('resultLabel')}
          {shownText(call.resultSummary || call.error || '')}
        </div>
      )}
      {showDisplay && call.display && (
        <DisplayCard display={call.display} facts={call.resultMeta as JsonObject | undefined} />
      )}
    </div>
  );
}

function StepView({ step }: { step: TraceStep }) {
  const { t } = useTranslation('agent');
  const calls = (step.toolCalls ?? []).filter((c) => c.tool !== 'finish');
  return (
    <div className={`agent-step agent-step-${step.status}`} data-testid="agent-step">
      <div className="agent-step-head">
        <span className="agent-step-icon">{STEP_ICON[step.status]}</span>
        <span className="agent-step-label">{t(STEP_LABEL[step.status])}</span>
        <span className="agent-step-desc">{shownText(step.description)}</span>
        {step.tool && <span className="agent-step-tool">{step.tool}</span>}
        {typeof step.duration === 'number' && (
          <span data-testid="agent-step-duration">{formatTraceDuration(step.duration)}</span>
        )}
      </div>
      {calls.map((c) => (
        <ToolCard key={c.id} call={c} showDisplay />
      ))}
      {step.result?.summary && calls.length === 0 && (
        <div className="agent-step-result">
          {t('stepResult')}: {shownText(step.result.summary)}
        </div>
      )}
    </div>
  );
}

/** The steps of a run with their tool cards: the trace's act section and a message's own list. */
export function StepList({ steps }: { steps: readonly TraceStep[] }) {
  return (
    <>
      {steps.map((s) => (
        <StepView key={s.id} step={s} />
      ))}
    </>
  );
}

function planStepStatus(step: TracePlanStep, index: number, current: number | undefined): string {
  if (step.status) return step.status;
  if (current === undefined) return 'pending';
  return index < current ? 'completed' : index === current ? 'running' : 'pending';
}

function texts(v: unknown): string[] {
  if (typeof v === 'string') return v.trim() ? [v] : [];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
}

/** The playbook a deterministic plan came from: which package and scenario, what matched, its checks. */
export function PlaybookCard({ match }: { match: JsonObject }) {
  const { t } = useTranslation('agentPlaybook');
  const checks = texts(match.checks);
  const signals = texts(match.matchedSignals);
  return (
    <div className="agent-card agent-playbook" data-testid="agent-playbook-card">
      <div className="agent-card-title">
        {t('drivenBy', {
          pack: str(match.packName) || t('unknownPack'),
          scenario: str(match.scenarioName) || t('unknownScenario'),
        })}
      </div>
      <div className="agent-muted">{t('deterministic')}</div>
      {signals.length > 0 && (
        <div>
          {t('matchedSignals')}:{' '}
          {signals.map((sig) => (
            <span key={sig} className="agent-badge">
              {sig}
            </span>
          ))}
        </div>
      )}
      {checks.length > 0 && (
        <div>
          {t('checkSequence')}: {checks.join(' → ')}
        </div>
      )}
    </div>
  );
}

/** Hovering a check badge tells what the check does and what it must show. */
function checkTitle(step: TracePlanStep, match: JsonObject | undefined, acceptance: string): string {
  const items = match && Array.isArray(match.checkItems) ? match.checkItems.filter(isObj) : [];
  const item = items.find((c) => c.id === step.checkId);
  const criteria = texts(item?.acceptanceCriteria ?? step.acceptanceCriteria);
  return [str(item?.description), criteria.length > 0 ? `${acceptance} ${criteria.join('; ')}` : '']
    .filter(Boolean)
    .join('\n');
}

export function PlanList({
  steps,
  current,
  templateMatch,
}: {
  steps: readonly TracePlanStep[];
  current?: number | undefined;
  templateMatch?: JsonObject | undefined;
}) {
  const { t } = useTranslation('agent');
  const { t: tp } = useTranslation('agentPlaybook');
  return (
    <>
      {templateMatch && <PlaybookCard match={templateMatch} />}
      <ol className="agent-plan" data-testid="agent-plan">
        {steps.map((s, i) => {
          const status = planStepStatus(s, i, current);
          const outputs = texts(s.outputs);
          return (
            <li key={s.id} className={`agent-plan-step agent-plan-${status}`}>
              <span className="agent-step-icon">
                {STEP_ICON[(status === 'failed' ? 'error' : status) as StepStatus] ?? '○'}
              </span>
              <span>{shownText(s.description)}</span>
              {s.tool && <span className="agent-step-tool">{t('toolLabel', { tool: s.tool })}</span>}
              {outputs.length > 0 && <span className="agent-muted"> → {outputs.join(', ')}</span>}
              {s.checkId && (
                <span
                  className="agent-badge"
                  data-testid="agent-plan-check"
                  title={checkTitle(s, templateMatch, tp('acceptance'))}
                >
                  {s.checkId}
                </span>
              )}
            </li>
          );
        })}
      </ol>
    </>
  );
}

/** The execution trace of a run: header, plan, steps with their tool cards, final summary. */
export function TraceView({
  trace,
  defaultOpen,
  hideSummary,
}: {
  trace: ExecutionTrace;
  defaultOpen: boolean;
  hideSummary: boolean;
}) {
  const { t } = useTranslation('agent');
  const { t: tt } = useTranslation('agentTrace');
  const [open, setOpen] = useState(defaultOpen);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  // The diagnostics open by themselves when the run's provenance first appears.
  const hasProvenance = provenanceNodes(trace) > 0;
  const [provenanceSeen, setProvenanceSeen] = useState(hasProvenance);
  if (hasProvenance && !provenanceSeen) {
    setProvenanceSeen(true);
    setDiagnosticsOpen(true);
  }
  const steps = trace.steps;
  const done = steps.filter((s) => s.status === 'completed' || s.status === 'skipped').length;
  const calls = trace.toolCalls.filter((c) => c.tool !== 'finish');
  const ok = calls.filter((c) => c.status === 'success').length;
  const start = trace.startedAt;
  const end = trace.completedAt ?? trace.lastUpdatedAt;
  const planSteps = trace.plan?.steps ?? [];
  const planDone = planSteps.filter((s) => s.status === 'completed').length;
  return (
    <div className="agent-trace" data-agent-execution-trace data-testid="agent-trace">
      <button type="button" className="agent-trace-head" onClick={() => setOpen((o) => !o)}>
        <b>{t('traceTitle')}</b>
        <span>{t('traceCounts', { done, total: steps.length, ok, calls: calls.length })}</span>
        <span className={`agent-trace-status agent-trace-${trace.status}`}>
          {t(TRACE_STATUS[trace.status] ?? 'statusWaiting')}
        </span>
        {start && end && end > start ? <span>{formatTraceDuration(end - start)}</span> : null}
      </button>
      {open && (
        <div className="agent-trace-body">
          {trace.taskType?.value && <TaskTypeCard taskType={trace.taskType} />}
          {trace.status === 'planning' && planSteps.length === 0 && steps.length === 0 && (
            <div className="agent-card">
              <div className="agent-card-title">Thinking · Planning</div>
              <div>
                {trace.planningNote !== undefined
                  ? shownMessageText(trace.planningNote, trace.planningNoteText, shownText)
                  : shownText(trace.thoughts[trace.thoughts.length - 1]?.content ?? '')}
              </div>
            </div>
          )}
          {planSteps.length > 0 && (
            <div className="agent-section">
              <div className="agent-section-title">
                Plan · {t('planSection')}{' '}
                <span className="agent-badge">
                  {planDone}/{planSteps.length}
                </span>
              </div>
              <PlanList
                steps={planSteps}
                current={trace.plan?.currentStepIndex}
                templateMatch={trace.plan?.templateMatch}
              />
            </div>
          )}
          {steps.length > 0 && (
            <div className="agent-section">
              <div className="agent-section-title">
                Act · {t('actSection')}{' '}
                <span className="agent-badge">
                  {done}/{steps.length}
                </span>
              </div>
              <StepList steps={steps} />
            </div>
          )}
          {hasDiagnosticsSection(trace) && (
            <div className="agent-section">
              <button
                type="button"
                className="agent-section-title agent-section-toggle"
                data-testid="agent-diagnostics-toggle"
                aria-expanded={diagnosticsOpen}
                onClick={() => setDiagnosticsOpen((o) => !o)}
              >
                Diagnostics · {tt('diagnosticsTitle')}{' '}
                <span className={`agent-badge agent-severity-${worstSeverity(trace.diagnostics) ?? 'info'}`}>
                  {diagnosticsBadge(tt, trace)}
                </span>
              </button>
              {diagnosticsOpen && <DiagnosticsList trace={trace} />}
            </div>
          )}
          {trace.status === 'completed' && trace.finalSummary && !hideSummary && (
            <div className="agent-section" data-testid="agent-final-summary">
              <div className="agent-section-title">Done · {t('finalSummary')}</div>
              <MarkdownView text={shownText(trace.finalSummary)} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}
