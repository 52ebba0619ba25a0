import type { ResultColumn } from '../execution/executeSql';
import { ColumnStore, isColumnMessage, type ColumnMessage } from '../results/columnTransfer';
import { computePivotFromInput, type PivotAggregation } from './pivot';
import { profileColumn } from './profile';

/** Requests name columns posted before with `postColumns`. */
export type AnalysisRequest =
  | {
      kind: 'pivot';
      dimensions: string[];
      column: string | null;
      values: string | null;
      aggregation: PivotAggregation;
      emptyLabel: string;
    }
  | { kind: 'profile'; column: ResultColumn };

// Pivoting or profiling a million rows takes a second or more; here it leaves the page free.
const scope = self as unknown as Worker;
const columns = new ColumnStore();
scope.onmessage = (event: MessageEvent<AnalysisRequest | ColumnMessage>) => {
  const request = event.data;
  if (isColumnMessage(request)) {
    columns.receive(request);
    return;
  }
  if (request.kind === 'pivot') {
    const input = {
      dimensions: request.dimensions.map((name) => columns.get(name)),
      column: request.column === null ? null : columns.get(request.column),
      values: request.values === null ? [] : columns.get(request.values),
    };
    columns.clear();
    scope.postMessage(computePivotFromInput(input, request.aggregation, request.emptyLabel));
  } else {
    scope.postMessage(profileColumn(request.column, columns.take(request.column.name)));
  }
};
