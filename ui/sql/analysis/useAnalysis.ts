import { useEffect, useMemo, useState } from 'react';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import AnalysisWorker from './analysisWorker?worker';
import type { AnalysisRequest } from './analysisWorker';
import { useT } from '../../i18n';
import { postColumns } from '../results/columnTransfer';
import { computePivot, type PivotChoices, type PivotTable } from './pivot';
import {
  overallScores,
  profileColumn,
  profileResult,
  type ColumnProfile,
  type ResultProfile,
} from './profile';

/**
 * Up to this many rows pivot and profile run on the page (a few tens of milliseconds); above
 * it in a worker, fed column by column in chunks so no hand-over blocks the page for long.
 */
export const IN_PLACE_ANALYSIS_LIMIT = 50_000;

export interface Computed<T> {
  value: T | null;
  /** A worker is still computing. */
  busy: boolean;
}

function workerAvailable(): boolean {
  return typeof Worker !== 'undefined';
}

/** Runs requests one after another in one worker; each answer settles its promise. */
class AnalysisRunner {
  private worker: Worker | null = null;
  private closed = false;

  /** Posts the named columns, then the request that uses them. */
  async run<T>(
    rows: readonly ResultRow[],
    columns: readonly string[],
    request: AnalysisRequest,
    fallback: () => T,
  ): Promise<T> {
    if (this.closed) return new Promise<T>(() => {});
    try {
      this.worker ??= new AnalysisWorker();
    } catch {
      return fallback();
    }
    const worker = this.worker;
    if (!(await postColumns(worker, rows, columns, () => !this.closed))) return new Promise<T>(() => {});
    return new Promise<T>((resolve) => {
      worker.onmessage = (event: MessageEvent<T>) => resolve(event.data);
      worker.onerror = (event) => {
        event.preventDefault();
        console.warn('The analysis worker failed; computing on the page instead');
        resolve(fallback());
      };
      worker.postMessage(request);
    });
  }

  close(): void {
    this.closed = true;
    this.worker?.terminate();
    this.worker = null;
  }
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface Keyed<T> {
  key: unknown[];
  value: T | null;
}

function sameKey(a: unknown[], b: unknown[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

export function usePivot(rows: readonly ResultRow[], choices: PivotChoices): Computed<PivotTable> {
  const inPlace = rows.length <= IN_PLACE_ANALYSIS_LIMIT || !workerAvailable();
  const complete = choices.rowDimensions.length > 0 && !!choices.valueColumn;
  // Made a plain string so the memo below may depend on it.
  const emptyLabel = String(useT()('analysisLabels.empty'));
  const key = [rows, choices, emptyLabel];
  const [state, setState] = useState<Keyed<PivotTable>>({ key: [], value: null });
  const local = useMemo(
    () => (inPlace ? computePivot(rows, choices, emptyLabel) : null),
    [inPlace, rows, choices, emptyLabel],
  );

  useEffect(() => {
    if (inPlace || !complete) return;
    const runner = new AnalysisRunner();
    const request: AnalysisRequest = {
      kind: 'pivot',
      dimensions: choices.rowDimensions,
      column: choices.columnDimension ?? null,
      values: choices.valueColumn ?? null,
      aggregation: choices.aggregation,
      emptyLabel,
    };
    const names = [...choices.rowDimensions, choices.columnDimension, choices.valueColumn];
    void runner
      .run<PivotTable>(
        rows,
        names.filter((n): n is string => !!n),
        request,
        () => computePivot(rows, choices, emptyLabel)!,
      )
      .then((value) => setState({ key: [rows, choices, emptyLabel], value }));
    return () => runner.close();
  }, [inPlace, complete, rows, choices, emptyLabel]);

  if (inPlace) return { value: local, busy: false };
  if (!complete) return { value: null, busy: false };
  return { value: sameKey(state.key, key) ? state.value : null, busy: !sameKey(state.key, key) };
}

export function useProfile(
  columns: readonly ResultColumn[],
  rows: readonly ResultRow[],
): Computed<ResultProfile> {
  const inPlace = rows.length <= IN_PLACE_ANALYSIS_LIMIT || !workerAvailable();
  const key = [columns, rows];
  const [state, setState] = useState<Keyed<ResultProfile>>({ key: [], value: null });
  const local = useMemo(() => (inPlace ? profileResult(columns, rows) : null), [inPlace, columns, rows]);

  useEffect(() => {
    if (inPlace) return;
    const runner = new AnalysisRunner();
    let live = true;
    void (async () => {
      const profiles: ColumnProfile[] = [];
      for (const column of columns) {
        profiles.push(
          await runner.run<ColumnProfile>(rows, [column.name], { kind: 'profile', column }, () =>
            profileColumn(
              column,
              rows.map((r) => r[column.name]),
            ),
          ),
        );
        if (!live) return;
        await nextTask();
      }
      setState({ key: [columns, rows], value: { columns: profiles, overall: overallScores(profiles) } });
    })();
    return () => {
      live = false;
      runner.close();
    };
  }, [inPlace, columns, rows]);

  if (inPlace) return { value: local, busy: false };
  return { value: sameKey(state.key, key) ? state.value : null, busy: !sameKey(state.key, key) };
}
