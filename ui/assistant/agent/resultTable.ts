import { declaredMimeType } from '../../views/binary/binaryData';
import type { JsonObject } from '../trace/types';

export const PAGE_SIZE = 20;

export interface TableColumn {
  name: string;
  type: string;
  vexaType?: string;
}

export interface SortState {
  column: string;
  descending: boolean;
}

/** Columns as objects ({name, type, vexaType}) or bare names; the type defaults to STRING. */
export function tableColumns(raw: unknown): TableColumn[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((c): TableColumn[] => {
    if (typeof c === 'string') return [{ name: c, type: 'STRING' }];
    if (typeof c === 'object' && c !== null && typeof (c as JsonObject).name === 'string') {
      const o = c as JsonObject;
      return [
        {
          name: o.name as string,
          type: typeof o.type === 'string' ? o.type : 'STRING',
          ...(typeof o.vexaType === 'string' ? { vexaType: o.vexaType } : {}),
        },
      ];
    }
    return [];
  });
}

/** Rows as objects, or arrays mapped onto the columns. */
export function tableRows(raw: unknown, columns: readonly TableColumn[]): JsonObject[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r): JsonObject[] => {
    if (Array.isArray(r)) return [Object.fromEntries(columns.map((c, i) => [c.name, r[i]]))];
    if (typeof r === 'object' && r !== null) return [r as JsonObject];
    return [];
  });
}

const isEmpty = (v: unknown) => v === null || v === undefined || v === '';

function text(v: unknown): string {
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

/**
 * Sorted by one column as text in the user's locale; empty values go last when ascending and
 * first when descending.
 */
export function sortRows(rows: readonly JsonObject[], sort: SortState | null, locale?: string): JsonObject[] {
  if (!sort) return [...rows];
  const collator = new Intl.Collator(locale, { numeric: false });
  const dir = sort.descending ? -1 : 1;
  return [...rows].sort((a, b) => {
    const va = a[sort.column];
    const vb = b[sort.column];
    const ea = isEmpty(va);
    const eb = isEmpty(vb);
    if (ea || eb) {
      if (ea && eb) return 0;
      // Empty last ascending, first descending: both follow from counting empty as largest.
      return (ea ? 1 : -1) * dir;
    }
    return collator.compare(text(va), text(vb)) * dir;
  });
}

/** A click on a header: a new column sorts ascending, the same column again reverses. */
export function nextSort(current: SortState | null, column: string): SortState {
  if (current && current.column === column) return { column, descending: !current.descending };
  return { column, descending: false };
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / PAGE_SIZE));
}

export function pageRows<T>(rows: readonly T[], page: number): T[] {
  return rows.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
}

export function isBlobColumn(column: TableColumn): boolean {
  return column.type.toUpperCase() === 'BLOB' || (column.vexaType ?? '').toUpperCase() === 'BLOB';
}

export interface BlobChip {
  reference: string;
  label: string;
  fileName?: string;
  mimeType?: string;
  size?: number;
}

function sibling(row: JsonObject, names: readonly string[]): unknown {
  for (const n of names) if (row[n] !== undefined && row[n] !== null && row[n] !== '') return row[n];
  return undefined;
}

/** What a BLOB cell shows: its file name, else BLOB<reference> shortened past 12 characters. */
export function blobChip(value: unknown, row: JsonObject): BlobChip | null {
  if (typeof value !== 'string' || !value) return null;
  const name = sibling(row, ['file_name', 'filename', 'original_name']);
  const fileName = typeof name === 'string' ? name : undefined;
  const mime = sibling(row, ['mime_type', 'mimetype', 'content_type']);
  const mimeType = declaredMimeType(typeof mime === 'string' ? mime : undefined, fileName);
  const size = Number(sibling(row, ['file_size', 'filesize', 'size']));
  const short = value.length > 12 ? `${value.slice(0, 4)}...${value.slice(-4)}` : value;
  return {
    reference: value,
    label: fileName ?? `BLOB<${short}>`,
    ...(fileName ? { fileName } : {}),
    ...(mimeType ? { mimeType } : {}),
    ...(Number.isFinite(size) && size > 0 ? { size } : {}),
  };
}
