import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getApiClient } from '../../../api/client';
import { useConnectionStore } from '../../../workbench/state/connectionStore';
import type { JsonObject } from '../../trace/types';
import { useInsertSql } from './ResultCards';
import {
  blobChip,
  isBlobColumn,
  nextSort,
  pageCount,
  pageRows,
  sortRows,
  tableColumns,
  tableRows,
  type SortState,
} from '../resultTable';

function cellText(v: unknown): string {
  if (v === null || v === undefined || v === '') return 'NULL';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

/** The assistant's result table: 20 rows a page, sorting by a header click, BLOB cells as chips. */
export function ResultTable({ payload }: { payload: JsonObject }) {
  const { t, i18n } = useTranslation('agent');
  const { t: tt } = useTranslation('agentTrace');
  const columns = useMemo(() => tableColumns(payload.columns), [payload.columns]);
  const rows = useMemo(() => tableRows(payload.rows, columns), [payload.rows, columns]);
  const [sort, setSort] = useState<SortState | null>(null);
  const [page, setPage] = useState(1);
  const sorted = useMemo(() => sortRows(rows, sort, i18n.language), [rows, sort, i18n.language]);
  const pages = pageCount(sorted.length);
  const shown = pageRows(sorted, Math.min(page, pages));
  const logviewUrl = typeof payload.logviewUrl === 'string' ? payload.logviewUrl : undefined;
  const connectionId =
    (typeof payload.connectionId === 'string' && payload.connectionId) ||
    useConnectionStore.getState().currentContext?.connectionId ||
    '';
  const total = typeof payload.rowCount === 'number' ? payload.rowCount : rows.length;
  const insertSql = useInsertSql();
  const sql = typeof payload.sql === 'string' ? payload.sql.trim() : '';

  if (columns.length === 0) return null;
  return (
    <div className="agent-result-table" data-testid="agent-result-table">
      {rows.length === 0 ? (
        <div className="agent-empty">{t('noData')}</div>
      ) : (
        <table>
          <thead>
            <tr>
              {columns.map((c) => (
                <th
                  key={c.name}
                  onClick={() => {
                    setSort((s) => nextSort(s, c.name));
                    setPage(1);
                  }}
                  data-testid={`agent-sort-${c.name}`}
                >
                  {c.name}
                  {sort?.column === c.name ? (sort.descending ? ' ▼' : ' ▲') : ''}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => (
              <tr key={i}>
                {columns.map((c) => {
                  const chip = isBlobColumn(c) ? blobChip(row[c.name], row) : null;
                  if (!chip) return <td key={c.name}>{cellText(row[c.name])}</td>;
                  return (
                    <td key={c.name}>
                      <span className="agent-blob-chip" title={chip.reference}>
                        {chip.label}
                        <button
                          type="button"
                          data-testid="blob-download-button"
                          onClick={() =>
                            window.open(
                              getApiClient().getBlobDownloadUrl(
                                chip.reference,
                                connectionId,
                                chip.fileName,
                                chip.mimeType,
                              ),
                              '_blank',
                            )
                          }
                        >
                          {t('download')}
                        </button>
                        <button type="button" data-testid="blob-preview-button" disabled>
                          {t('preview')}
                        </button>
                      </span>
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="agent-table-footer" data-testid="agent-table-footer">
        <span>
          {t('rowsTotal', { count: total })}
          {pages > 1 ? t('pageOf', { page: Math.min(page, pages), pages }) : ''}
        </span>
        {pages > 1 && (
          <>
            <button
              type="button"
              disabled={page <= 1}
              onClick={() => setPage((p) => Math.max(1, p - 1))}
              data-testid="agent-page-prev"
            >
              ‹
            </button>
            <button
              type="button"
              disabled={page >= pages}
              onClick={() => setPage((p) => Math.min(pages, p + 1))}
              data-testid="agent-page-next"
            >
              ›
            </button>
          </>
        )}
        {sql && insertSql && (
          <button type="button" data-testid="agent-table-insert-sql" onClick={() => insertSql(sql)}>
            {tt('insertSql')}
          </button>
        )}
        {logviewUrl && (
          <>
            <a href={logviewUrl} target="_blank" rel="noreferrer">
              LogView
            </a>
            <button type="button" onClick={() => void navigator.clipboard?.writeText(logviewUrl)}>
              {t('copyLogview')}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
