import type { ColumnType, OperatorRecord } from './types';

export const DRAG_MIME = 'application/vnd.korvane.blendrun+json';
export const DRAG_TEXT_PREFIX = 'korvane-blendrun:';

export type DragPayload =
  | { type: 'column'; columnName: string; columnType: ColumnType; isPartition: boolean; isNew?: boolean }
  | { type: 'operator'; operator: OperatorRecord };

let inMemory: DragPayload | null = null;
let clearTimer: ReturnType<typeof setTimeout> | null = null;

const COLUMN_TYPES = new Set(['binary', 'blob', 'string', 'other']);

export function parseDragPayload(text: string | null | undefined): DragPayload | null {
  if (!text) return null;
  try {
    const p = JSON.parse(text) as Record<string, unknown>;
    if (
      p.type === 'column' &&
      typeof p.columnName === 'string' &&
      COLUMN_TYPES.has(p.columnType as string) &&
      typeof p.isPartition === 'boolean'
    )
      return p as unknown as DragPayload;
    if (p.type === 'operator' && p.operator && typeof (p.operator as { id?: unknown }).id === 'string')
      return p as unknown as DragPayload;
  } catch {
    /* not a payload */
  }
  return null;
}

export function writeDragPayload(dt: DataTransfer, payload: DragPayload): void {
  const json = JSON.stringify(payload);
  dt.setData(DRAG_MIME, json);
  dt.setData('text/plain', DRAG_TEXT_PREFIX + json);
  dt.effectAllowed = 'copy';
  inMemory = payload;
  if (clearTimer) clearTimeout(clearTimer);
}

/** The custom type first, then the plain text after its prefix, then the in-memory copy. */
export function readDragPayload(dt: DataTransfer): DragPayload | null {
  const text = dt.getData('text/plain');
  const payload =
    parseDragPayload(dt.getData(DRAG_MIME)) ??
    (text.startsWith(DRAG_TEXT_PREFIX) ? parseDragPayload(text.slice(DRAG_TEXT_PREFIX.length)) : null) ??
    inMemory;
  inMemory = null;
  return payload;
}

export function dragEndedElsewhere(): void {
  clearTimer = setTimeout(() => {
    inMemory = null;
  }, 200);
}

/** Below a second in milliseconds, below ten seconds with one decimal, else whole seconds. */
export function formatStepDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 10_000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.round(ms / 1000)}s`;
}
