import { useEffect, useState } from 'react';
import { createApiClient } from '../../api/client';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useCopiedFlag } from '../../workbench/components/useCopiedFlag';
import type { QueryResult } from '../state/queryExecutionStore';
import { formatDateTime } from './format';
import { asQueryResult, historyRecordToResult, type HistoryRecord } from './historyResult';
import { isWebUrl } from './links';
import { useMonacoReadOnly } from './readOnlyEditor';
import { ResultGrid } from './ResultGrid';
import { CopyButton } from './ValueCell';
import './results.css';
import { translate } from '../../i18n';
import { useT } from '../../i18n';

type Loaded =
  { kind: 'ready'; result: QueryResult } | { kind: 'loading' } | { kind: 'failed'; message: string };

/**
 * The tab carries the history entry; the record with all its rows is read again by id, and the
 * tab's own copy stands in while that loads or if it fails.
 */
function useHistoryResult(payload: Record<string, unknown> | undefined): Loaded {
  const id = payload?.id;
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });
  useEffect(() => {
    if (id === undefined || id === null || id === '') return;
    let live = true;
    createApiClient()
      .getHistoryById<HistoryRecord>(String(id))
      .then((record) => live && setLoaded({ kind: 'ready', result: historyRecordToResult(record) }))
      .catch((error: unknown) => {
        if (live)
          setLoaded({ kind: 'failed', message: error instanceof Error ? error.message : String(error) });
      });
    return () => {
      live = false;
    };
  }, [id]);
  if (loaded.kind === 'ready') return loaded;
  const own = payload ? asQueryResult(payload) : null;
  if (own) return { kind: 'ready', result: own };
  if (id === undefined || id === null || id === '')
    return { kind: 'failed', message: translate('resultPanel.historyMissing') };
  return loaded;
}

export function HistoryResultView({ tab }: TabViewProps) {
  const tr = useT();
  const loaded = useHistoryResult(tab.historyResult);
  if (loaded.kind === 'loading') {
    return (
      <div className="rs-history" data-testid="history-result">
        <span className="rs-spinner" />
      </div>
    );
  }
  if (loaded.kind === 'failed') {
    return (
      <div className="rs-history" data-testid="history-result">
        <div className="rs-error-text">{loaded.message}</div>
      </div>
    );
  }
  const result = loaded.result;
  const success = result.status === 'success';
  return (
    <div className="rs-history" data-testid="history-result">
      <div className="rs-history-head">
        <h2>{tr('resultPanel.historyTitle')}</h2>
        <span className="rs-dim">{formatDateTime(result.timestamp)}</span>
        <span className="rs-dim">{tr('resultPanel.rows', { count: result.rowCount })}</span>
      </div>
      <div className="rs-history-sql">
        <div className="rs-history-sql-bar">
          <span>{tr('resultPanel.readOnlySql')}</span>
          <SqlCopyButton text={result.sql} />
        </div>
        <ReadOnlySql sql={result.sql} />
      </div>
      {result.logviewUrl && (
        <div className="rs-logview-line">
          <span>Logview:</span>
          {isWebUrl(result.logviewUrl) ? (
            <a href={result.logviewUrl} target="_blank" rel="noopener noreferrer">
              {result.logviewUrl}
            </a>
          ) : (
            <span>{result.logviewUrl}</span>
          )}
          <CopyButton text={result.logviewUrl} />
          <div className="rs-dim">💡 {tr('resultPanel.logviewHint')}</div>
        </div>
      )}
      {success ? (
        <div className="rs-history-stats" data-testid="history-result-success">
          <div className="rs-success-title">{tr('resultPanel.succeeded')}</div>
          <span>{tr('resultPanel.rowsReturned', { count: result.rowCount })}</span>
          <span>{tr('resultPanel.duration', { ms: result.duration })}</span>
          <span>{tr('resultPanel.columnCount', { count: result.columns.length })}</span>
          <span>{tr('resultPanel.ranAt', { time: formatDateTime(result.timestamp) })}</span>
        </div>
      ) : (
        <div className="rs-error" data-testid="history-result-failed">
          <div className="rs-error-title">{tr('resultPanel.failed')}</div>
          <pre className="rs-error-body">{result.error ?? ''}</pre>
        </div>
      )}
      {success && (
        <div className="rs-history-grid">
          <ResultGrid
            columns={result.columns}
            rows={result.rows}
            resultId={result.id}
            connectionId={result.connectionId}
            sql={result.sql}
          />
        </div>
      )}
      <div className="rs-dim rs-history-note">{tr('resultPanel.historyNote')}</div>
    </div>
  );
}

function SqlCopyButton({ text }: { text: string }) {
  const tr = useT();
  const [copied, setCopied] = useCopiedFlag(2000);
  return (
    <button
      type="button"
      data-testid="history-result-copy-sql"
      onClick={() => {
        void navigator.clipboard
          .writeText(text)
          .then(() => setCopied(true))
          .catch(() => undefined);
      }}
    >
      {copied ? tr('resultPanel.copied') : tr('resultPanel.copy')}
    </button>
  );
}

/**
 * The statement in a read-only code editor, loaded with the editor's own bundle; plain text
 * stands in until it is there.
 */
function ReadOnlySql({ sql }: { sql: string }) {
  const [attach, ready] = useMonacoReadOnly(sql);
  return (
    <div className="rs-history-editor" data-testid="history-result-sql">
      <div className="rs-history-editor-host" ref={attach} />
      {!ready && <pre>{sql}</pre>}
    </div>
  );
}
