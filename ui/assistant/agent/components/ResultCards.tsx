import { createContext, lazy, Suspense, useContext, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { workspaceClient } from '../../../api/workspaceClient';
import { getSnippetDetail } from '../../../sql/snippets/api/snippetApi';
import { openFile } from '../../../sql/files/sqlFileStore';
import { useWorkspaceStore } from '../../../sql/files/workspaceStore';
import { useTabStore } from '../../../workbench/state/tabStore';
import { addToast } from '../../../workbench/state/toastStore';
import { useCopiedFlag } from '../../../workbench/components/useCopiedFlag';
import type { ChartConfig } from '../../../sql/analysis/chartConfig';
import { MarkdownView } from '../../markdown/MarkdownView';
import type { JsonObject, TraceToolCall } from '../../trace/types';
import { archiveView } from '../archive';
import { tableColumns, tableRows } from '../resultTable';
import { isObject as isObj } from '../../trace/json';

// The chart builder brings its chart libraries with it: it loads the first time a run draws one.
const ChartBuilder = lazy(() =>
  import('../../../sql/analysis/ChartBuilder').then((m) => ({ default: m.ChartBuilder })),
);

/** The workbench's insert-SQL callback, for cards deep inside a message. */
export const InsertSqlContext = createContext<((sql: string) => void) | undefined>(undefined);

export function useInsertSql() {
  return useContext(InsertSqlContext);
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function MarkdownCard({ payload }: { payload: JsonObject }) {
  const insert = useInsertSql();
  const text = str(payload.content) || str(payload.markdown);
  return (
    <div className="agent-card agent-markdown-card" data-testid="agent-markdown-card">
      <MarkdownView text={text} onInsertSql={insert} />
    </div>
  );
}

/** The chart of a generateChart call, or why it cannot be drawn. */
export function ChartCard({ payload }: { payload: JsonObject }) {
  const { t } = useTranslation('agentTrace');
  const columns = useMemo(() => tableColumns(payload.columns), [payload.columns]);
  const rows = useMemo(() => tableRows(payload.rows, columns), [payload.rows, columns]);
  if (rows.length === 0 || columns.length < 2) {
    return (
      <div className="agent-card agent-card-error" data-testid="agent-chart-short">
        <div className="agent-card-title">{t('chartShortTitle')}</div>
        <div>{t('chartShortMessage')}</div>
        <div className="agent-muted">{t('chartShortHint')}</div>
      </div>
    );
  }
  const config = isObj(payload.config) ? payload.config : {};
  const initial = {
    ...config,
    ...(typeof payload.chartType === 'string' ? { chartType: payload.chartType } : {}),
    ...(typeof payload.xAxis === 'string' ? { xAxis: payload.xAxis } : {}),
    ...(Array.isArray(payload.yAxis) ? { yAxis: payload.yAxis.filter((y) => typeof y === 'string') } : {}),
  };
  return (
    <div className="agent-card agent-chart-card" data-testid="agent-chart-card">
      <Suspense fallback={<div className="agent-muted">{t('chartLoading')}</div>}>
        <ChartBuilder
          result={{ columns, rows }}
          initialConfig={initial as Partial<ChartConfig>}
          panelOpen={false}
        />
      </Suspense>
    </div>
  );
}

function SnippetMatch({ hit }: { hit: JsonObject }) {
  const { t } = useTranslation('agentTrace');
  const [copied, setCopied] = useCopiedFlag(2000);
  const path = str(hit.filePath);
  const name = str(hit.snippetName) || str(hit.id);
  const copy = async () => {
    // The search answers a preview; the full text is the snippet's own.
    let sql = str(hit.sqlText);
    if (!sql && str(hit.id)) sql = (await getSnippetDetail(str(hit.id)).catch(() => null))?.sqlText ?? '';
    if (!sql) sql = str(hit.sqlPreview);
    await navigator.clipboard?.writeText(sql).then(() => setCopied(true));
  };
  return (
    <div className="agent-snippet-hit" data-testid="agent-snippet-hit">
      {path ? (
        <button type="button" className="agent-link" onClick={() => void openFile({ path })}>
          {name}
        </button>
      ) : (
        <b>{name}</b>
      )}
      {str(hit.matchReason) && (
        <div>
          {t('snippetMatch')}
          {str(hit.matchReason)}
          {typeof hit.score === 'number' ? ` (${Math.round(hit.score * 100)}%)` : ''}
        </div>
      )}
      {path && (
        <div>
          {t('snippetSource')}
          {path}
        </div>
      )}
      {str(hit.description) && (
        <div>
          {t('snippetPurpose')}
          {str(hit.description)}
        </div>
      )}
      {str(hit.sqlPreview) && (
        <div>
          {t('snippetSql')}
          <pre className="agent-sql">{str(hit.sqlPreview)}</pre>
        </div>
      )}
      <button type="button" onClick={() => void copy()}>
        {copied ? t('sqlCopied') : t('copyFullSql')}
      </button>
    </div>
  );
}

export function SnippetSearchCard({ payload }: { payload: JsonObject }) {
  const { t } = useTranslation('agentTrace');
  const hits = (
    Array.isArray(payload.results) ? payload.results : Array.isArray(payload.matches) ? payload.matches : []
  ).filter(isObj);
  return (
    <div className="agent-card" data-testid="agent-snippet-card">
      <div className="agent-card-title">{t('snippetTitle')}</div>
      {hits.map((h, i) => (
        <SnippetMatch key={str(h.id) || i} hit={h} />
      ))}
    </div>
  );
}

async function copyReportPath(path: string): Promise<void> {
  let root = useWorkspaceStore.getState().workspaceRootPath;
  if (!root) root = await workspaceClient.getWorkspaceRoot();
  await navigator.clipboard.writeText(`${root}/${path}`);
}

export function LinkCard({ payload }: { payload: JsonObject }) {
  const { t } = useTranslation('agent');
  const { t: tt } = useTranslation('agentTrace');
  const label = str(payload.label) || str(payload.reportName) || str(payload.title) || t('openLink');
  const path = str(payload.filePath);
  return (
    <div className="agent-card" data-testid="agent-link-card">
      <div className="agent-card-title">{label}</div>
      <button
        type="button"
        data-testid="agent-link-open"
        onClick={() => useTabStore.getState().openWorkspaceFileTab(path, 'markdown')}
      >
        {t('viewReport')}
      </button>
      <button
        type="button"
        onClick={() =>
          void copyReportPath(path).then(
            () => addToast(tt('pathCopied'), 'success'),
            () => addToast(tt('pathCopyFailed'), 'error'),
          )
        }
      >
        {t('copyReportPath')}
      </button>
    </div>
  );
}

/** The card of a plan or session-archive call, made from its structured result. */
export function ArchiveCard({ call }: { call: TraceToolCall }) {
  const { t } = useTranslation('agentTrace');
  const view = archiveView(call.tool, call);
  if (!view) return null;
  switch (view.kind) {
    case 'plan':
      return (
        <div className="agent-archive" data-testid="agent-archive-card">
          <div className="agent-card-title">
            {t('planArchiveTitle')}
            {view.planId ? ` · ${view.planId}` : ''}
            {view.stepCount !== undefined ? t('planArchiveSteps', { n: view.stepCount }) : ''}
          </div>
          {view.raw !== undefined ? (
            <pre>{view.raw || t('planArchiveNoResult')}</pre>
          ) : view.steps.length === 0 ? (
            <div>{t('planArchiveNoSteps')}</div>
          ) : (
            <ol>
              {view.steps.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ol>
          )}
          {view.more > 0 && <div>{t('planArchiveMore', { n: view.more })}</div>}
        </div>
      );
    case 'list':
      return (
        <div className="agent-archive" data-testid="agent-archive-card">
          <div className="agent-card-title">{t('archiveIndex', { category: view.category })}</div>
          {view.empty ? (
            <div>{t('archiveEmpty')}</div>
          ) : (
            <>
              {view.refTotal > 0 && <div>{t('archiveQueryResults', { n: view.refTotal })}</div>}
              {view.refs.map((r, i) => (
                <div key={i} className="agent-archive-line">
                  {[r.ref, r.sizeKb, r.time].filter(Boolean).join(' · ')}
                </div>
              ))}
              {view.more > 0 && <div>{t('archiveTotal', { n: view.refTotal })}</div>}
              {view.messages !== undefined && <div>{t('archiveMessages', { n: view.messages })}</div>}
              {view.planVersions !== undefined && (
                <div>{t('archivePlanVersions', { n: view.planVersions })}</div>
              )}
            </>
          )}
        </div>
      );
    case 'read':
      return (
        <div className="agent-archive" data-testid="agent-archive-card">
          <div className="agent-card-title">
            {t('archiveBody', { category: view.category })}
            {view.ref ? t('archiveRef', { ref: view.ref }) : ''}
          </div>
          {view.empty ? (
            <div>{t('archiveBodyEmpty')}</div>
          ) : (
            <pre>
              {view.content}
              {view.truncated > 0 ? `\n${t('archiveTruncated', { n: view.truncated })}` : ''}
            </pre>
          )}
        </div>
      );
    case 'grep':
      return (
        <div className="agent-archive" data-testid="agent-archive-card">
          <div className="agent-card-title">
            {t('grepTitle', { category: view.category, pattern: view.pattern, total: view.total })}
          </div>
          {view.matches.length === 0 ? (
            <div>{t('grepNone')}</div>
          ) : (
            view.matches.map((m, i) => (
              <div key={i} className="agent-archive-line">
                {m}
              </div>
            ))
          )}
          {view.more > 0 && <div>{t('grepMore', { n: view.more })}</div>}
        </div>
      );
  }
}
