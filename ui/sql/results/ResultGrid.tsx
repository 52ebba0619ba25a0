import { memo, useCallback, useMemo, useState } from 'react';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import {
  footerTexts,
  isBinaryColumn,
  isBlobColumn,
  isSilentSuccess,
  nextSort,
  pageInfo,
  parseErrorReport,
  type SortState,
} from './resultModel';
import { ExpandIcon } from './icons';
import { useSortedOrder } from './useSortedOrder';
import { RowCells, ValueCell } from './ValueCell';
import { useT } from '../../i18n';

export interface ResultGridProps {
  columns: readonly ResultColumn[];
  rows: readonly ResultRow[];
  sqlType?: string;
  /** Identity of the rows for the row detail; absent for history results. */
  executionId?: string;
  resultId?: string;
  connectionId?: string;
  sql?: string;
}

/** Blob and binary cells hold previews that wrap rather than clip. */
function wrapsCell(column: ResultColumn): string | undefined {
  return isBlobColumn(column) || isBinaryColumn(column) ? 'rs-wrap' : undefined;
}

/** The row indexes of one page, without copying the whole order. */
function pageIndexes(order: ArrayLike<number>, start: number, end: number): number[] {
  const out: number[] = [];
  for (let i = start; i < end && i < order.length; i += 1) out.push(order[i] as number);
  return out;
}

function openRowDetail(props: ResultGridProps, row: ResultRow, unsortedIndex: number, shownIndex: number) {
  const connectionId = props.connectionId || useConnectionStore.getState().currentContext?.connectionId || '';
  useTabStore.getState().openRowPreviewTab({
    executionId: props.executionId ?? '',
    rowKey: `${props.resultId ?? ''}:${unsortedIndex}`,
    rowIndex: shownIndex,
    resultId: props.resultId ?? '',
    connectionId,
    sql: props.sql ?? '',
    columns: props.columns.map((c) => ({ ...c })),
    row,
  });
}

const EMPTY_ROW: ResultRow = {};

interface GridRowProps {
  row: ResultRow;
  rowIndex: number;
  shownIndex: number;
  columns: readonly ResultColumn[];
  connectionId: string;
  openDetail: (row: ResultRow, rowIndex: number, shownIndex: number) => void;
}

const GridRow = memo(function GridRow({
  row,
  rowIndex,
  shownIndex,
  columns,
  connectionId,
  openDetail,
}: GridRowProps) {
  const tr = useT();
  return (
    <tr data-testid="results-grid-row">
      <td className="rs-rownum">
        <span>{shownIndex + 1}</span>
        <button
          type="button"
          className="rs-row-detail"
          title={tr('resultPanel.rowDetail')}
          aria-label={tr('resultPanel.rowDetail')}
          data-testid="results-row-detail"
          onClick={() => openDetail(row, rowIndex, shownIndex)}
        >
          <ExpandIcon />
        </button>
      </td>
      <RowCells
        cell={ValueCell}
        columns={columns}
        row={row}
        connectionId={connectionId}
        cellClassName={wrapsCell}
      />
    </tr>
  );
});

/** The table view: error reports, the success notice of silent statements, or the paged grid. */
export function ResultGrid(props: ResultGridProps) {
  const tr = useT();
  const { columns, rows, sqlType } = props;
  const [sort, setSort] = useState<SortState | null>(null);
  const [page, setPage] = useState(1);
  // Sorting is the expensive step; it runs again only for new rows or a new sort.
  const { order, sorting } = useSortedOrder(rows, sort);
  const report = useMemo(
    () => (columns.length === 0 && rows.length === 0 ? null : parseErrorReport(columns)),
    [columns, rows],
  );
  const contextConnection = useConnectionStore((s) => s.currentContext?.connectionId ?? '');
  const connectionId = props.connectionId || contextConnection;
  const { executionId, resultId, sql } = props;
  // Rows render again only when what they show changes, not on a click on a header nor when the
  // spinner comes and goes.
  const openDetail = useCallback(
    (row: ResultRow, rowIndex: number, shownIndex: number) =>
      openRowDetail({ columns, rows, executionId, resultId, sql, connectionId }, row, rowIndex, shownIndex),
    [columns, rows, executionId, resultId, sql, connectionId],
  );

  if (report) {
    return (
      <div className="rs-report" data-testid="results-error-report">
        <div className="rs-report-title">{tr('resultPanel.failed')}</div>
        <div className="rs-report-code">{report.code}</div>
        <div className="rs-report-message">{report.message || tr('queryRun.unknownError')}</div>
      </div>
    );
  }
  if (isSilentSuccess(sqlType, columns, rows)) {
    return (
      <div className="rs-success" data-testid="results-success-notice">
        <div className="rs-success-title">{tr('resultPanel.succeeded')}</div>
        <div>{tr('resultPanel.statementSucceeded')}</div>
      </div>
    );
  }

  const info = pageInfo(rows.length, page);
  const footer = footerTexts(rows.length, info);
  const onHeader = (name: string) => {
    setSort((current) => nextSort(current, name));
    setPage(1);
  };

  return (
    <div className="rs-grid-wrap">
      <div className="rs-grid-scroll">
        <table className="rs-grid" data-testid="results-grid">
          <thead>
            <tr>
              <th className="rs-rownum">#</th>
              {columns.map((c) => (
                <th
                  key={c.name}
                  data-testid="results-grid-header"
                  data-sort={sort?.column === c.name ? sort.direction : undefined}
                  onClick={() => onHeader(c.name)}
                  title={c.name}
                >
                  <span className="rs-col-name">{c.name}</span>
                  <span className="rs-col-type">{c.vexaType ?? c.type}</span>
                  {sort?.column === c.name && (
                    <span className="rs-sort">{sort.direction === 'asc' ? '↑' : '↓'}</span>
                  )}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {pageIndexes(order, info.start, info.end).map((rowIndex, i) => (
              <GridRow
                key={rowIndex}
                row={rows[rowIndex] ?? EMPTY_ROW}
                rowIndex={rowIndex}
                shownIndex={info.start + i}
                columns={columns}
                connectionId={connectionId}
                openDetail={openDetail}
              />
            ))}
          </tbody>
        </table>
      </div>
      <div className="rs-footer" data-testid="results-footer">
        <span data-testid="results-total">{footer.total}</span>
        {sorting && (
          <span className="rs-dim" data-testid="results-sorting">
            <span className="rs-spinner small" /> {tr('resultPanel.sorting')}
          </span>
        )}
        {footer.range && (
          <>
            <span data-testid="results-range">{footer.range}</span>
            <span className="rs-pager">
              <button
                type="button"
                data-testid="results-prev-page"
                disabled={info.page <= 1}
                onClick={() => setPage(info.page - 1)}
              >
                {tr('resultPanel.previousPage')}
              </button>
              <span data-testid="results-page-indicator">{footer.indicator}</span>
              <button
                type="button"
                data-testid="results-next-page"
                disabled={info.page >= info.pages}
                onClick={() => setPage(info.page + 1)}
              >
                {tr('resultPanel.nextPage')}
              </button>
            </span>
          </>
        )}
      </div>
    </div>
  );
}
