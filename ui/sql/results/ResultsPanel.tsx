import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useQueryExecutionStore, type ExecutionRecord } from '../state/queryExecutionStore';
import { analyzeWithAI, type AnalysisRequest } from './analysis';
import { ErrorView } from './ErrorView';
import { exportResult, setChosenExecution, type ExportFormat } from './exportResult';
import { ExecutionViewBody, FinishedView } from './FinishedView';
import { tabLabel } from './format';
import { runningExecutionId, shownExecution, visibleExecutions, type ResultViewKind } from './panelModel';
import { rerunQuery } from './rerun';
import { RunningView } from './RunningView';
import './results.css';
import { useT } from '../../i18n';

export interface ResultsPanelProps {
  executions: readonly ExecutionRecord[];
  onExport: (format: ExportFormat, executionId: string) => void;
  onAnalyzeWithAI: (request: AnalysisRequest) => void;
  onRefresh: (sql: string, connectionId: string) => void;
  onCancel: (executionId: string) => void;
}

function StatusIcon({ status }: { status: ExecutionRecord['status'] }) {
  if (status === 'running') return <span className="rs-spinner small" />;
  if (status === 'success') return <span className="rs-status success">✓</span>;
  if (status === 'cancelled') return <span className="rs-status cancelled">✕</span>;
  return <span className="rs-status error">✕</span>;
}

function CancelledView({
  execution,
  onView,
}: {
  execution: ExecutionRecord;
  onView: (v: ResultViewKind) => void;
}) {
  const tr = useT();
  return (
    <div className="rs-cancelled" data-testid="results-cancelled">
      <div className="rs-cancelled-title">{tr('queryRun.cancelled')}</div>
      {execution.instanceId && (
        <div className="rs-cancelled-actions">
          <button type="button" data-testid="results-view-logs" onClick={() => onView('logs')}>
            {tr('resultPanel.viewLogs')}
          </button>
          <button type="button" data-testid="results-view-logview" onClick={() => onView('logview')}>
            Logview
          </button>
        </div>
      )}
    </div>
  );
}

interface BodyProps extends Omit<ResultsPanelProps, 'executions'> {
  execution: ExecutionRecord;
  view: ResultViewKind;
  onView: (view: ResultViewKind) => void;
}

/** Keyed by execution: a result that was seen running fades in when it arrives. */
function ExecutionBody(props: BodyProps) {
  const { execution, view, onView } = props;
  const [sawRunning] = useState(execution.status === 'running');
  switch (execution.status) {
    case 'running':
      return <RunningView execution={execution} onCancel={props.onCancel} />;
    case 'error':
      return <ErrorView execution={execution} onAnalyzeWithAI={props.onAnalyzeWithAI} />;
    case 'cancelled':
      return (
        <div className="rs-cancelled-wrap">
          <CancelledView execution={execution} onView={onView} />
          {(view === 'logs' || view === 'logview') && execution.instanceId && (
            <div className="rs-view-body">
              <ExecutionViewBody view={view} execution={execution} />
            </div>
          )}
        </div>
      );
    default:
      if (!execution.result) return null;
      return (
        <FinishedView
          execution={execution}
          result={execution.result}
          view={view}
          onView={onView}
          fadeIn={sawRunning}
          onExport={(format) => props.onExport(format, execution.id)}
          onAnalyzeWithAI={props.onAnalyzeWithAI}
          onRefresh={props.onRefresh}
        />
      );
  }
}

export function ResultsPanel(props: ResultsPanelProps) {
  const { t } = useTranslation(['results', 'app']);
  const { executions } = props;
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [views, setViews] = useState<Readonly<Record<string, ResultViewKind>>>({});

  // A newly started execution takes the selection; one that finishes keeps it.
  const running = runningExecutionId(executions);
  const [seenRunning, setSeenRunning] = useState(running);
  if (running !== seenRunning) {
    setSeenRunning(running);
    if (running) setSelectedId(running);
  }

  const visible = visibleExecutions(executions, closed);
  const shown = shownExecution(visible, selectedId);
  const shownId = shown?.id ?? null;
  useEffect(() => {
    setChosenExecution(shownId);
  }, [shownId]);
  useEffect(() => () => setChosenExecution(null), []);

  if (!shown) {
    return (
      <div className="rs-panel rs-placeholder" data-testid="results-panel">
        <div>{t('results:runQueryHint')}</div>
        <div className="rs-dim">{t('results:executeShortcut')}</div>
      </div>
    );
  }

  const close = (id: string) => setClosed((old) => new Set(old).add(id));
  const view = views[shown.id] ?? 'table';
  const setView = (next: ResultViewKind) => setViews((old) => ({ ...old, [shown.id]: next }));
  return (
    <div className="rs-panel" data-testid="results-panel">
      {visible.length > 1 && (
        <div className="rs-tabs" role="tablist" data-testid="results-tabs">
          {visible.map((e) => (
            <div
              key={e.id}
              role="tab"
              aria-selected={e.id === shown.id}
              className={`rs-tab ${e.id === shown.id ? 'active' : ''}`}
              data-testid="results-tab"
              data-status={e.status}
              title={e.sql}
              onClick={() => setSelectedId(e.id)}
            >
              <StatusIcon status={e.status} />
              <span className="rs-tab-label">{tabLabel(e.sql, t('app:query'))}</span>
              <button
                type="button"
                className="rs-tab-close"
                aria-label={t('common:close')}
                data-testid="results-tab-close"
                onClick={(event) => {
                  event.stopPropagation();
                  close(e.id);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="rs-body">
        <ExecutionBody key={shown.id} {...props} execution={shown} view={view} onView={setView} />
      </div>
    </div>
  );
}

/** The panel under the editor, wired to the query store and the workbench's operations. */
export function ResultsPanelView(_props: TabViewProps) {
  const executions = useQueryExecutionStore((s) => s.executions);
  const cancel = useQueryExecutionStore((s) => s.cancelQuery);
  return (
    <ResultsPanel
      executions={executions}
      onExport={(format, executionId) => void exportResult(format, executionId)}
      onAnalyzeWithAI={analyzeWithAI}
      onRefresh={(sql, connectionId) => void rerunQuery(sql, connectionId)}
      onCancel={(id) => void cancel(id)}
    />
  );
}
