import { createElement, useEffect, useRef, useState, type ReactNode } from 'react';
import type { ExecutionRecord, QueryResult } from '../state/queryExecutionStore';
import type { AnalysisRequest } from './analysis';
import { copyText } from '../../views/common/actions';
import type { ExportFormat } from './exportResult';
import { formatDuration } from './format';
import { ChartIcon } from './icons';
import { JsonResultView } from './JsonResultView';
import { LogsView } from './LogsView';
import type { ResultViewKind } from './panelModel';
import { ResultGrid } from './ResultGrid';
import { rowsAsText } from './resultModel';
import { resultView, useResultViewsVersion, type PluggedResultView } from './resultViews';
import { useT } from '../../i18n';

const LABELS_MIN_WIDTH = 500;

const VIEW_BUTTONS: readonly { kind: ResultViewKind; label: string; icon: ReactNode }[] = [
  { kind: 'table', label: 'resultPanel.viewTable', icon: '▦' },
  { kind: 'chart', label: 'resultPanel.viewChart', icon: <ChartIcon /> },
  { kind: 'pivot', label: 'resultPanel.viewPivot', icon: '⊞' },
  { kind: 'profile', label: 'resultPanel.viewProfile', icon: '✔' },
  { kind: 'json', label: 'resultPanel.viewJson', icon: '{}' },
  { kind: 'logs', label: 'resultPanel.viewLogs', icon: '☰' },
  { kind: 'logview', label: 'resultPanel.viewLogview', icon: '⎇' },
];

/** The views a finished execution offers: analysis views only for queries, logs only for jobs. */
export function availableViews(execution: ExecutionRecord): ResultViewKind[] {
  const query = !execution.sqlType || execution.sqlType === 'DQL';
  return VIEW_BUTTONS.map((b) => b.kind).filter((kind) => {
    if (kind === 'chart' || kind === 'pivot' || kind === 'profile') return query;
    if (kind === 'logs' || kind === 'logview') return !!execution.instanceId;
    return true;
  });
}

/** Whether the header bar is wide enough for labels beside the icons. */
function useWide(): [React.RefObject<HTMLDivElement | null>, boolean] {
  const ref = useRef<HTMLDivElement>(null);
  const [wide, setWide] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) setWide(entry.contentRect.width >= LABELS_MIN_WIDTH);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, wide];
}

function PluggedView({ kind, execution }: { kind: PluggedResultView; execution: ExecutionRecord }) {
  const tr = useT();
  useResultViewsVersion();
  const component = resultView(kind);
  if (!component) {
    return (
      <div className="rs-empty" data-testid="results-view-unavailable">
        {tr('resultPanel.viewUnavailable')}
      </div>
    );
  }
  return createElement(component, { execution, result: execution.result });
}

/** One of the views that need no result (logs, diagnostics), or the result's own views. */
export function ExecutionViewBody({ view, execution }: { view: ResultViewKind; execution: ExecutionRecord }) {
  const result = execution.result;
  if (view === 'logs') return <LogsView execution={execution} />;
  if (view === 'logview' || view === 'chart' || view === 'pivot' || view === 'profile') {
    return <PluggedView kind={view} execution={execution} />;
  }
  if (!result) return null;
  if (view === 'json') return <JsonResultView result={result} />;
  return (
    <ResultGrid
      columns={result.columns}
      rows={result.rows}
      sqlType={execution.sqlType}
      executionId={execution.id}
      resultId={result.id}
      connectionId={result.connectionId || execution.connectionId}
      sql={result.sql}
    />
  );
}

function ExportMenu({ onExport }: { onExport: (format: ExportFormat) => void }) {
  const tr = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className="rs-menu">
      <button type="button" data-testid="results-export" onClick={() => setOpen((v) => !v)}>
        {tr('resultPanel.export')} ▾
      </button>
      {open && (
        <div className="rs-menu-list" data-testid="results-export-menu">
          {(['csv', 'json', 'parquet'] as const).map((format) => (
            <button
              type="button"
              key={format}
              data-testid={`results-export-${format}`}
              onClick={() => {
                setOpen(false);
                onExport(format);
              }}
            >
              {tr('resultPanel.exportAs', { format: format.toUpperCase() })}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface FinishedViewProps {
  execution: ExecutionRecord;
  result: QueryResult;
  view: ResultViewKind;
  onView: (view: ResultViewKind) => void;
  fadeIn: boolean;
  onExport: (format: ExportFormat) => void;
  onAnalyzeWithAI: (request: AnalysisRequest) => void;
  onRefresh: (sql: string, connectionId: string) => void;
}

export function FinishedView(props: FinishedViewProps) {
  const tr = useT();
  const { execution, result, onView, fadeIn } = props;
  const [barRef, wide] = useWide();
  const views = availableViews(execution);
  const view = views.includes(props.view) ? props.view : 'table';
  return (
    <div className={`rs-finished ${fadeIn ? 'rs-fade-in' : ''}`} data-testid="results-finished">
      <div className="rs-bar" ref={barRef}>
        <div className="rs-view-buttons">
          {VIEW_BUTTONS.filter((b) => views.includes(b.kind)).map((b) => (
            <button
              type="button"
              key={b.kind}
              title={tr(b.label)}
              className={view === b.kind ? 'active' : undefined}
              aria-pressed={view === b.kind}
              data-testid={`results-view-${b.kind}`}
              onClick={() => onView(b.kind)}
            >
              <span className="rs-icon">{b.icon}</span>
              {wide && <span>{tr(b.label)}</span>}
            </button>
          ))}
        </div>
        <div className="rs-bar-right">
          <span data-testid="results-row-count">{tr('resultPanel.rows', { count: result.rowCount })}</span>
          <span className="rs-dim">{formatDuration(result.duration)}</span>
          {result.rows.length > 0 && (
            <button
              type="button"
              data-testid="results-analyze"
              onClick={() =>
                props.onAnalyzeWithAI({
                  sql: execution.sql,
                  columns: result.columns,
                  rows: result.rows,
                  rowCount: result.rowCount,
                })
              }
            >
              {tr('resultPanel.analyze')}
            </button>
          )}
          <button
            type="button"
            data-testid="results-rerun"
            onClick={() => props.onRefresh(execution.sql, result.connectionId || execution.connectionId)}
          >
            {tr('resultPanel.rerun')}
          </button>
          <button
            type="button"
            data-testid="results-copy"
            onClick={() => void copyText(rowsAsText(result.columns, result.rows))}
          >
            {tr('resultPanel.copy')}
          </button>
          <ExportMenu onExport={props.onExport} />
        </div>
      </div>
      <div className="rs-view-body">
        <ExecutionViewBody view={view} execution={execution} />
      </div>
    </div>
  );
}
