import { useMemo, useState } from 'react';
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
        <label className="an-control">
          <span className="an-label">{t('columnDimension')}</span>
          <select
            data-testid="pivot-column"
            value={choices.columnDimension ?? ''}
            onChange={(e) => setChoices((s) => ({ ...s, columnDimension: e.target.value || null }))}
          >
            <option value="">{t('noColumn')}</option>
            {columns
              .filter((c) => !choices.rowDimensions.includes(c.name))
              .map((c) => (
                <option key={c.name} value={c.name}>
                  {c.name}
                </option>
              ))}
          </select>
        </label>
        <label className="an-control">
          <span className="an-label">{t('value')}</span>
          <select
            data-testid="pivot-value"
            value={choices.valueColumn ?? ''}
            onChange={(e) => setChoices((s) => ({ ...s, valueColumn: e.target.value || null }))}
          >
            {valueColumns.length === 0 && <option value="" />}
            {valueColumns.map((c) => (
              <option key={c.name} value={c.name}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <label className="an-control">
          <span className="an-label">{t('aggregation')}</span>
          <select
            data-testid="pivot-aggregation"
            value={choices.aggregation}
            onChange={(e) => setChoices((s) => ({ ...s, aggregation: e.target.value as PivotAggregation }))}
          >
            {PIVOT_AGGREGATIONS.map((a) => (
              <option key={a} value={a}>
                {a}
              </option>
            ))}
          </select>
        </label>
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
                  <tr key={r.label}>
                    <th>{r.label}</th>
                    {r.cells.map((v, i) => (
                      <td key={table.columnValues[i]} className="num">
                        {cell(v)}
                      </td>
                    ))}
                    {choices.columnDimension && <td className="num an-strong">{cell(r.total)}</td>}
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr data-testid="pivot-totals">
                  <th>{totalLabel}</th>
                  {table.columnTotals.map((v, i) => (
                    <td
                      key={table.columnValues[i]}
                      className="num"
                      data-testid={choices.columnDimension ? undefined : 'pivot-grand-total'}
                    >
                      {cell(v)}
                    </td>
                  ))}
                  {choices.columnDimension && (
                    <td className="num an-strong" data-testid="pivot-grand-total">
                      {cell(table.grandTotal)}
                    </td>
                  )}
                </tr>
              </tfoot>
            </table>
          </div>
        </>
      )}
    </div>
  );
}
