import { useEffect, useMemo, useState } from 'react';
import type { ResultRow } from '../execution/executeSql';
import { sortedIndexes, type SortState } from './resultModel';
import { postColumns } from './columnTransfer';
import SortWorker from './sortWorker?worker';
import type { SortRequest } from './sortWorker';

/** Up to this many rows a sort runs in place; above it in a worker, off the page's thread. */
export const IN_PLACE_SORT_LIMIT = 20_000;

export interface SortedOrder {
  order: ArrayLike<number>;
  /** A worker is still sorting; the previous order is shown meanwhile. */
  sorting: boolean;
}

interface WorkerResult {
  rows: readonly ResultRow[];
  sort: SortState;
  order: ArrayLike<number>;
}

export function useSortedOrder(rows: readonly ResultRow[], sort: SortState | null): SortedOrder {
  const inPlace = !sort || rows.length <= IN_PLACE_SORT_LIMIT || typeof Worker === 'undefined';
  const natural = useMemo(() => rows.map((_, i) => i), [rows]);
  const sorted = useMemo(() => (inPlace && sort ? sortedIndexes(rows, sort) : null), [inPlace, rows, sort]);
  const [fromWorker, setFromWorker] = useState<WorkerResult | null>(null);

  useEffect(() => {
    if (inPlace || !sort) return;
    let worker: Worker;
    let live = true;
    const settle = (order: ArrayLike<number>) => {
      setFromWorker({ rows, sort, order });
      worker.terminate();
    };
    try {
      worker = new SortWorker();
    } catch {
      // Without workers the sort still happens, only on this thread.
      setTimeout(() => setFromWorker({ rows, sort, order: sortedIndexes(rows, sort) }), 0);
      return;
    }
    worker.onmessage = (event: MessageEvent<Uint32Array>) => settle(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      console.warn('The sort worker failed; sorting on the page instead');
      settle(sortedIndexes(rows, sort));
    };
    const request: SortRequest = { type: 'sort', column: sort.column, direction: sort.direction };
    void postColumns(worker, rows, [sort.column], () => live).then((posted) => {
      if (posted) worker.postMessage(request);
    });
    return () => {
      live = false;
      worker.terminate();
    };
  }, [inPlace, rows, sort]);

  if (!sort) return { order: natural, sorting: false };
  if (sorted) return { order: sorted, sorting: false };
  if (fromWorker && fromWorker.rows === rows && fromWorker.sort === sort) {
    return { order: fromWorker.order, sorting: false };
  }
  return { order: fromWorker?.rows === rows ? fromWorker.order : natural, sorting: true };
}
