import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryResult } from '../state/queryExecutionStore';
import { openHistoryEntry, useQueryHistoryStore } from './historyStore';
import './history.css';

const SQL_PREVIEW_CHARS = 80;

/** The SQL as one line: white-space runs collapsed, the first 80 characters. */
export function sqlPreview(sql: string): string {
  return sql.replace(/\s+/g, ' ').trim().slice(0, SQL_PREVIEW_CHARS);
}

function HistoryEntry({ entry }: { entry: QueryResult }) {
  const { t } = useTranslation('common');
  const ok = entry.status === 'success';
  return (
    <li>
      <button
        type="button"
        className="qh-entry"
        data-testid="query-history-entry"
        data-history-id={entry.id}
        onClick={() => void openHistoryEntry(entry)}
      >
        <span className="qh-meta">
          {new Date(entry.timestamp).toLocaleString('zh-CN')} · {entry.duration}ms
        </span>
        <span className="qh-sql">{sqlPreview(entry.sql)}</span>
        <span className="qh-foot">
          <span className={`qh-badge ${ok ? 'ok' : 'failed'}`}>{ok ? t('success') : t('failed')}</span>
          <span className="qh-rows">
            {entry.rowCount} {t('rows')}
          </span>
        </span>
      </button>
    </li>
  );
}

/** The backend's record of runs, newest first as it answers them; shown again it refreshes. */
export function QueryHistoryPanel() {
  const { t } = useTranslation('sidebar');
  const history = useQueryHistoryStore((s) => s.queryHistory);
  const hasMore = useQueryHistoryStore((s) => s.hasMoreHistory);
  const refreshHistory = useQueryHistoryStore((s) => s.refreshHistory);
  const loadMoreHistory = useQueryHistoryStore((s) => s.loadMoreHistory);

  useEffect(() => {
    void refreshHistory();
  }, [refreshHistory]);

  return (
    <div className="qh-panel" data-testid="query-history">
      {history.length === 0 ? (
        <div className="qh-empty">{t('noQueryHistory')}</div>
      ) : (
        <ul className="qh-list">
          {history.map((entry) => (
            <HistoryEntry key={`${entry.id}:${entry.timestamp}`} entry={entry} />
          ))}
        </ul>
      )}
      {hasMore && history.length > 0 && (
        <button
          type="button"
          className="qh-more"
          data-testid="query-history-load-more"
          onClick={() => void loadMoreHistory()}
        >
          {t('loadMore')}
        </button>
      )}
    </div>
  );
}
