import { useSyncExternalStore, type ComponentType } from 'react';
import type { ResultColumn, ResultRow } from '../execution/executeSql';

/**
 * Cells whose rendering belongs to the data views (blob references, binary values). The grid
 * asks this registry for a BLOB or BINARY column's cell and falls back to plain text while none
 * is registered.
 */
export type CellRendererKind = 'blob' | 'binary';

export interface CellRendererProps {
  /** The cell's non-blank text value (binary values arrive as X'…' text). */
  value: string;
  column: ResultColumn;
  columns: readonly ResultColumn[];
  row: ResultRow;
  /** The result's connection, else the current context's; empty when neither is known. */
  connectionId: string;
  /** The assistant's compact table: download only, no preview button. */
  compact: boolean;
}

const renderers = new Map<CellRendererKind, ComponentType<CellRendererProps>>();
const listeners = new Set<() => void>();
let version = 0;

export function registerCellRenderer(
  kind: CellRendererKind,
  component: ComponentType<CellRendererProps>,
): void {
  renderers.set(kind, component);
  version += 1;
  for (const listener of listeners) listener();
}

export function cellRenderer(kind: CellRendererKind): ComponentType<CellRendererProps> | undefined {
  return renderers.get(kind);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders the caller when a renderer arrives after it was first drawn. */
export function useCellRendererVersion(): number {
  return useSyncExternalStore(
    subscribe,
    () => version,
    () => version,
  );
}
