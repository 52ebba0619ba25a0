import { createElement, type ComponentType } from 'react';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { cellRenderer, useCellRendererVersion, type CellRendererKind } from './cellRenderers';
import { copyText } from '../../views/common/actions';
import { useCopiedFlag } from '../../workbench/components/useCopiedFlag';
import { CheckIcon, CopyIcon } from './icons';
import { formatNumber, isBinaryColumn, isBlobColumn, valueText } from './resultModel';
import { useLanguage, useT } from '../../i18n';

const COPIED_MS = 1500;

/** Copies a value's raw text and shows a check mark for a moment. */
export function CopyButton({ text, label, ms = COPIED_MS }: { text: string; label?: string; ms?: number }) {
  const tr = useT();
  const [copied, setCopied] = useCopiedFlag(ms);
  return (
    <button
      type="button"
      className="rs-copy"
      title={label ?? tr('preview.copy')}
      aria-label={label ?? tr('preview.copy')}
      data-testid="results-copy-value"
      onClick={(event) => {
        event.stopPropagation();
        void copyText(text).then((ok) => ok && setCopied(true));
      }}
    >
      {copied ? <CheckIcon /> : <CopyIcon />}
    </button>
  );
}

function specialKind(column: ResultColumn, value: unknown): CellRendererKind | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  if (isBlobColumn(column)) return 'blob';
  if (isBinaryColumn(column)) return 'binary';
  return null;
}

export interface ValueCellProps {
  value: unknown;
  column: ResultColumn;
  columns: readonly ResultColumn[];
  row: ResultRow;
  connectionId: string;
}

/** One grid cell: NULL, a blob or binary cell from the data views, or the value with copy and tooltip. */
export function ValueCell({ value, column, columns, row, connectionId }: ValueCellProps) {
  const language = useLanguage();
  useCellRendererVersion();
  if (value === null || value === undefined) return <span className="rs-null">NULL</span>;
  const kind = specialKind(column, value);
  const renderer = kind ? cellRenderer(kind) : undefined;
  if (kind && renderer) {
    return (
      <div className="rs-cell-wrap" data-cell-kind={kind}>
        {createElement(renderer, {
          value: value as string,
          column,
          columns,
          row,
          connectionId,
          compact: false,
        })}
      </div>
    );
  }
  if (typeof value === 'string' || typeof value === 'number') {
    const raw = valueText(value);
    const shown = typeof value === 'number' ? formatNumber(value, language || 'zh-CN') : value;
    return (
      <div className="rs-value" data-cell-kind={kind ?? 'value'}>
        <span className="rs-value-text" title={raw}>
          {shown}
        </span>
        <CopyButton text={raw} />
      </div>
    );
  }
  return <span className="rs-value-text">{valueText(value)}</span>;
}

/** A result row's cells, each column's value drawn by the given cell. */
export function RowCells({
  cell: Cell,
  columns,
  row,
  connectionId,
  cellClassName,
}: {
  cell: ComponentType<ValueCellProps>;
  columns: readonly ResultColumn[];
  row: ResultRow;
  connectionId: string;
  cellClassName?: (column: ResultColumn) => string | undefined;
}) {
  return columns.map((c) => (
    <td key={c.name} className={cellClassName?.(c)}>
      <Cell value={row[c.name]} column={c} columns={columns} row={row} connectionId={connectionId} />
    </td>
  ));
}
