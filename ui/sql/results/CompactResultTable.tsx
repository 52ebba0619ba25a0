import { createElement, useMemo, useState } from 'react';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { cellRenderer, useCellRendererVersion } from './cellRenderers';
import { isWebUrl } from './links';
import {
  compareCellsAsText,
  nextSort,
  pageInfo,
  sortedIndexes,
  valueText,
  isBlobColumn,
  type SortState,
} from './resultModel';
import { CopyButton, RowCells, type ValueCellProps } from './ValueCell';
import './results.css';
import { useT } from '../../i18n';

export const COMPACT_PAGE_SIZE = 20;

export interface CompactResultRecord {
  columns: readonly ResultColumn[];
  rows: readonly ResultRow[];
  rowCount: number;
  logviewUrl?: string | null;
  connectionId?: string | null;
}

function CompactCell({ value, column, columns, row, connectionId }: ValueCellProps) {
  useCellRendererVersion();
  if (value === null || value === undefined) return <span className="rs-null">NULL</span>;
  const blob =
    isBlobColumn(column) && typeof value === 'string' && value.trim() !== ''
      ? cellRenderer('blob')
      : undefined;
  if (blob)
    return createElement(blob, { value: value as string, column, columns, row, connectionId, compact: true });
  const text = valueText(value);
  return (
    <span className="rs-compact-text" title={text}>
      {text}
    </span>
  );
}

/** The result cards of the assistant's views: a small sortable table of 20 rows a page. */
export function CompactResultTable({ record }: { record: CompactResultRecord }) {
  const tr = useT();
  const { columns, rows } = record;
  const [sort, setSort] = useState<SortState | null>(null);
  const [page, setPage] = useState(1);
  const order = useMemo(() => sortedIndexes(rows, sort, compareCellsAsText), [rows, sort]);
  const contextConnection = useConnectionStore((s) => s.currentContext?.connectionId ?? '');
  if (columns.length === 0 || rows.length === 0) {
    return (
      <div className="rs-compact-empty" data-testid="compact-result-empty">
        {tr('resultPanel.noData')}
      </div>
    );
  }
  const connectionId = record.connectionId || contextConnection;
  const info = pageInfo(rows.length, page, COMPACT_PAGE_SIZE);
  const url = record.logviewUrl;
  return (
    <div className="rs-compact" data-testid="compact-result">
      <div className="rs-compact-scroll">
        <table>
          <thead>
            <tr>
              {columns.map((c) => (
                <th
                  key={c.name}
                  data-testid="compact-result-header"
                  onClick={() => setSort((s) => nextSort(s, c.name))}
                >
                  {c.name}
                  {sort?.column === c.name && (sort.direction === 'asc' ? ' ↑' : ' ↓')}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {order.slice(info.start, info.end).map((index, i) => {
              const row = rows[index] ?? {};
              return (
                <tr key={index} className={i % 2 === 1 ? 'alt' : undefined} data-testid="compact-result-row">
                  <RowCells cell={CompactCell} columns={columns} row={row} connectionId={connectionId} />
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="rs-compact-footer" data-testid="compact-result-footer">
        <span>
          {tr('resultPanel.totalRows', { count: record.rowCount })}
          {info.pages > 1 && ` · ${tr('resultPanel.pageOf', { page: info.page, pages: info.pages })}`}
        </span>
        {info.pages > 1 && (
          <>
            <button type="button" disabled={info.page <= 1} onClick={() => setPage(info.page - 1)}>
              ‹
            </button>
            <button type="button" disabled={info.page >= info.pages} onClick={() => setPage(info.page + 1)}>
              ›
            </button>
          </>
        )}
        {url && (
          <>
            {isWebUrl(url) ? (
              <a href={url} target="_blank" rel="noopener noreferrer">
                LogView
              </a>
            ) : (
              <span title={url}>LogView</span>
            )}
            <CopyButton text={url} label={tr('resultPanel.copyLogviewUrl')} ms={2000} />
          </>
        )}
      </div>
    </div>
  );
}
