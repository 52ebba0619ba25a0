import type { ResultColumn, ResultRow } from '../execution/executeSql';
import { cellNumber, cellText, compareLabels, upperType } from './values';

export type PivotAggregation = 'SUM' | 'COUNT' | 'AVG' | 'MIN' | 'MAX';
export const PIVOT_AGGREGATIONS: readonly PivotAggregation[] = ['SUM', 'COUNT', 'AVG', 'MIN', 'MAX'];
export const MAX_ROW_DIMENSIONS = 3;
/**
 * The key of the single column when there is no column dimension; the view shows it, like the
 * totals' header, as `pivot.total` in the language in use.
 */
export const TOTAL_LABEL = '合计';

const VALUE_TYPES = new Set(['BIGINT', 'DOUBLE', 'DECIMAL', 'INT', 'FLOAT', 'LONG', 'TINYINT', 'SMALLINT']);

export interface PivotChoices {
  rowDimensions: string[];
  columnDimension: string | null;
  valueColumn: string | null;
  aggregation: PivotAggregation;
}

/**
 * A cell's aggregate: null when the group holds no number (an empty group, or only nulls and
 * text), which the view shows as empty rather than as a 0 nobody computed.
 */
export type PivotValue = number | null;

export interface PivotTable {
  columnValues: string[];
  rows: { label: string; cells: PivotValue[]; total: PivotValue }[];
  columnTotals: PivotValue[];
  grandTotal: PivotValue;
  /** Cells of the value column that were left out because they are not numbers. */
  skippedValues: number;
}

export function pivotValueColumns(columns: readonly ResultColumn[]): ResultColumn[] {
  return columns.filter((c) => VALUE_TYPES.has(upperType(c)));
}

export function defaultPivotChoices(columns: readonly ResultColumn[]): PivotChoices {
  return {
    rowDimensions: columns[0] ? [columns[0].name] : [],
    columnDimension: null,
    valueColumn: pivotValueColumns(columns)[0]?.name ?? null,
    aggregation: 'SUM',
  };
}

/** Toggles a row dimension; a fourth is ignored, and one that is the column dimension clears it. */
export function toggleRowDimension(choices: PivotChoices, column: string): PivotChoices {
  if (choices.rowDimensions.includes(column)) {
    return { ...choices, rowDimensions: choices.rowDimensions.filter((c) => c !== column) };
  }
  if (choices.rowDimensions.length >= MAX_ROW_DIMENSIONS) return choices;
  return {
    ...choices,
    rowDimensions: [...choices.rowDimensions, column],
    columnDimension: choices.columnDimension === column ? null : choices.columnDimension,
  };
}

/** Running aggregate of one group; COUNT counts the group's rows, the others its numbers. */
class Accumulator {
  rows = 0;
  count = 0;
  sum = 0;
  min = Infinity;
  max = -Infinity;

  add(n: number | null): void {
    this.rows += 1;
    if (n === null) return;
    this.count += 1;
    this.sum += n;
    if (n < this.min) this.min = n;
    if (n > this.max) this.max = n;
  }

  merge(other: Accumulator): void {
    this.rows += other.rows;
    this.count += other.count;
    this.sum += other.sum;
    if (other.min < this.min) this.min = other.min;
    if (other.max > this.max) this.max = other.max;
  }

  value(aggregation: PivotAggregation): PivotValue {
    if (aggregation === 'COUNT') return this.rows;
    if (this.count === 0) return null;
    switch (aggregation) {
      case 'SUM':
        return this.sum;
      case 'AVG':
        return this.sum / this.count;
      case 'MIN':
        return this.min;
      default:
        return this.max;
    }
  }
}

/** The columns a pivot reads, as plain arrays: what is handed to a worker for a large result. */
export interface PivotInput {
  dimensions: unknown[][];
  column: unknown[] | null;
  values: unknown[];
}

export function pivotInput(rows: readonly ResultRow[], choices: PivotChoices): PivotInput {
  const pick = (name: string) => rows.map((r) => r[name]);
  return {
    dimensions: choices.rowDimensions.map(pick),
    column: choices.columnDimension ? pick(choices.columnDimension) : null,
    values: choices.valueColumn ? pick(choices.valueColumn) : [],
  };
}

/**
 * Builds the table. `emptyLabel` names a null or empty dimension value; the page words it in its
 * language before the work may move to a worker, which has none.
 */
export function computePivotFromInput(
  input: PivotInput,
  aggregation: PivotAggregation,
  emptyLabel: string,
): PivotTable {
  // Empty values go last; numbers sort by value, so 9 comes before 10.
  const compareValues = (a: string, b: string): number => {
    if (a === emptyLabel || b === emptyLabel) return a === b ? 0 : a === emptyLabel ? 1 : -1;
    return compareLabels(a, b);
  };
  const n = input.values.length;
  const byRow = new Map<string, Map<string, Accumulator>>();
  const partsOf = new Map<string, string[]>();
  const columnSet = new Set<string>();
  let skipped = 0;
  for (let i = 0; i < n; i++) {
    let label = '';
    for (let d = 0; d < input.dimensions.length; d++) {
      if (d > 0) label += ' | ';
      label += cellText(input.dimensions[d]![i]) ?? emptyLabel;
    }
    if (!partsOf.has(label)) {
      partsOf.set(
        label,
        input.dimensions.map((dim) => cellText(dim[i]) ?? emptyLabel),
      );
    }
    const columnValue = input.column ? (cellText(input.column[i]) ?? emptyLabel) : TOTAL_LABEL;
    columnSet.add(columnValue);
    const raw = input.values[i];
    const value = cellNumber(raw);
    if (value === null && cellText(raw) !== null) skipped += 1;
    let cells = byRow.get(label);
    if (!cells) {
      cells = new Map();
      byRow.set(label, cells);
    }
    let acc = cells.get(columnValue);
    if (!acc) {
      acc = new Accumulator();
      cells.set(columnValue, acc);
    }
    acc.add(value);
  }

  const columnValues = [...columnSet].sort(compareValues);
  const labels = [...byRow.keys()].sort((a, b) => {
    const pa = partsOf.get(a)!;
    const pb = partsOf.get(b)!;
    for (let d = 0; d < pa.length; d++) {
      const c = compareValues(pa[d]!, pb[d]!);
      if (c !== 0) return c;
    }
    return 0;
  });
  const columnAccs = columnValues.map(() => new Accumulator());
  const grand = new Accumulator();
  const rows = labels.map((label) => {
    const cells = byRow.get(label)!;
    const rowAcc = new Accumulator();
    const values = columnValues.map((cv, k) => {
      const acc = cells.get(cv);
      if (!acc) return aggregation === 'COUNT' ? 0 : null;
      rowAcc.merge(acc);
      columnAccs[k]!.merge(acc);
      return acc.value(aggregation);
    });
    grand.merge(rowAcc);
    return { label, cells: values, total: rowAcc.value(aggregation) };
  });
  return {
    columnValues,
    rows,
    columnTotals: columnAccs.map((a) => a.value(aggregation)),
    grandTotal: grand.value(aggregation),
    skippedValues: skipped,
  };
}

/** Null when the choices cannot make a table (no row dimension or no value column). */
export function computePivot(
  rows: readonly ResultRow[],
  choices: PivotChoices,
  emptyLabel: string,
): PivotTable | null {
  if (choices.rowDimensions.length === 0 || !choices.valueColumn) return null;
  return computePivotFromInput(pivotInput(rows, choices), choices.aggregation, emptyLabel);
}
