import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryResult } from '../state/queryExecutionStore';
import {
  PIVOT_AGGREGATIONS,
  TOTAL_LABEL,
  defaultPivotChoices,
  pivotValueColumns,
  toggleRowDimension,
  type PivotAggregation,
  type PivotChoices,
  type PivotValue,
} from './pivot';
import { usePivot } from './useAnalysis';
import { formatNumber } from './values';
import './analysis.css';

function Choice({
  label,
  testId,
  value,
  onChange,
  children,
}: {
  label: string;
  testId: string;
  value: string;
  onChange: (value: string) => void;
  children: ReactNode;
}) {
  return (
    <label className="an-control">
      <span className="an-label">{label}</span>
      <select data-testid={testId} value={value} onChange={(e) => onChange(e.target.value)}>
        {children}
      </select>
    </label>
  );
}

const options = (names: readonly string[]) =>
  names.map((name) => (
    <option key={name} value={name}>
      {name}
    </option>
  ));

export function PivotView({ result }: { result: QueryResult }) {
  const { t, i18n } = useTranslation('pivot');
  const { columns, rows } = result;
  const [choices, setChoices] = useState<PivotChoices>(() => defaultPivotChoices(columns));
  const valueColumns = useMemo(() => pivotValueColumns(columns), [columns]);
  const { value: table, busy } = usePivot(rows, choices);
  const cell = (v: PivotValue) =>
    v === null ? (
      <span className="an-dim" title={t('noNumber')}>
        —
      </span>
    ) : choices.aggregation === 'COUNT' ? (
      v.toLocaleString(i18n.language)
    ) : (
      formatNumber(v, i18n.language)
    );
  const totalLabel = t('total', { defaultValue: TOTAL_LABEL });
  const columnHeader = (v: string) => (choices.columnDimension ? v : totalLabel);
  // A body row and the totals row: the label, a cell per column value, and the row's total when
  // there is a column dimension. Without one the single column is the grand total.
  const line = (label: string, cells: readonly PivotValue[], total: PivotValue, totals = false) => (
    <>
      <th>{label}</th>
      {cells.map((v, i) => (
        <td
          key={table?.columnValues[i]}
          className="num"
          data-testid={totals && !choices.columnDimension ? 'pivot-grand-total' : undefined}
        >
          {cell(v)}
        </td>
      ))}
      {choices.columnDimension && (
        <td className="num an-strong" data-testid={totals ? 'pivot-grand-total' : undefined}>
          {cell(total)}
        </td>
      )}
    </>
  );

  return (
    <div className="an-view" data-testid="pivot-view">
      <div className="an-controls">
        <div className="an-control">
          <span className="an-label">{t('rowDimensions')}</span>
          <div className="an-checks">
            {columns.map((c) => (
              <label key={c.name}>
                <input
                  type="checkbox"
                  data-testid={`pivot-row-${c.name}`}
                  checked={choices.rowDimensions.includes(c.name)}
                  onChange={() => setChoices((s) => toggleRowDimension(s, c.name))}
                />
                {c.name}
              </label>
            ))}
          </div>
        </div>
        <Choice
          label={t('columnDimension')}
          testId="pivot-column"
          value={choices.columnDimension ?? ''}
          onChange={(v) => setChoices((s) => ({ ...s, columnDimension: v || null }))}
        >
          <option value="">{t('noColumn')}</option>
          {options(columns.map((c) => c.name).filter((name) => !choices.rowDimensions.includes(name)))}
        </Choice>
        <Choice
          label={t('value')}
          testId="pivot-value"
          value={choices.valueColumn ?? ''}
          onChange={(v) => setChoices((s) => ({ ...s, valueColumn: v || null }))}
        >
          {valueColumns.length === 0 && <option value="" />}
          {options(valueColumns.map((c) => c.name))}
        </Choice>
        <Choice
          label={t('aggregation')}
          testId="pivot-aggregation"
          value={choices.aggregation}
          onChange={(v) => setChoices((s) => ({ ...s, aggregation: v as PivotAggregation }))}
        >
          {options(PIVOT_AGGREGATIONS)}
        </Choice>
      </div>
      {choices.rowDimensions.length === 0 || !choices.valueColumn ? (
        <div className="an-empty" data-testid="pivot-choose">
          {t('chooseHint')}
        </div>
      ) : busy || !table ? (
        <div className="an-empty" data-testid="pivot-busy">
          <span className="rs-spinner small" /> {t('computing', { count: rows.length })}
        </div>
      ) : (
        <>
          {table.skippedValues > 0 && (
            <div className="an-note" data-testid="pivot-skipped">
              {t('skipped', { count: table.skippedValues })}
            </div>
          )}
          <div className="an-table-wrap">
            <table className="an-table" data-testid="pivot-table">
              <thead>
                <tr>
                  <th>{choices.rowDimensions.join(' / ')}</th>
                  {table.columnValues.map((v) => (
                    <th key={v} className="num">
                      {columnHeader(v)}
                    </th>
                  ))}
                  {choices.columnDimension && <th className="num">{totalLabel}</th>}
                </tr>
              </thead>
              <tbody>
                {table.rows.map((r) => (
                  <tr key={r.label}>{line(r.label, r.cells, r.total)}</tr>
                ))}
              </tbody>
              <tfoot>
                <tr data-testid="pivot-totals">
                  {line(totalLabel, table.columnTotals, table.grandTotal, true)}
                </tr>
              </tfoot>
            </table>
          </div>
        </>
      )}
    </div>
  );
}
