import { useSyncExternalStore, type ComponentType } from 'react';
import type { ExecutionRecord, QueryResult } from '../state/queryExecutionStore';

/**
 * Finished-result views that other parts of the SQL workbench provide: the chart builder, the
 * pivot table, the data-quality profile and the job diagnostics. Until one is registered its
 * button shows a notice in its place.
 */
export type PluggedResultView = 'chart' | 'pivot' | 'profile' | 'logview';

export interface ResultViewProps {
  execution: ExecutionRecord;
  result: QueryResult | undefined;
}

const views = new Map<PluggedResultView, ComponentType<ResultViewProps>>();
const listeners = new Set<() => void>();
let version = 0;

export function registerResultView(kind: PluggedResultView, component: ComponentType<ResultViewProps>): void {
  views.set(kind, component);
  version += 1;
  for (const listener of listeners) listener();
}

export function resultView(kind: PluggedResultView): ComponentType<ResultViewProps> | undefined {
  return views.get(kind);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useResultViewsVersion(): number {
  return useSyncExternalStore(
    subscribe,
    () => version,
    () => version,
  );
}
