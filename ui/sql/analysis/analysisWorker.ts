import type { ResultColumn } from '../execution/executeSql';
import { computePivotFromInput, type PivotAggregation, type PivotInput } from './pivot';
import { profileColumn } from './profile';

export type AnalysisRequest =
  | { kind: 'pivot'; input: PivotInput; aggregation: PivotAggregation }
  | { kind: 'profile'; column: ResultColumn; values: unknown[] };

// Pivoting or profiling a million rows takes a second or more; here it leaves the page free.
const scope = self as unknown as Worker;
scope.onmessage = (event: MessageEvent<AnalysisRequest>) => {
  const request = event.data;
  if (request.kind === 'pivot') scope.postMessage(computePivotFromInput(request.input, request.aggregation));
  else scope.postMessage(profileColumn(request.column, request.values));
};
