import type { ResultRow } from '../execution/executeSql';

/*
 * Handing a million-row column to a worker as an array of values makes the browser clone every
 * value on the page's thread in one go (about a second). Here a column travels in chunks of typed
 * arrays, which are moved rather than copied, plus one joined string per chunk, which is copied
 * as a single block; the page yields between chunks, so no task of it lasts long.
 */

/** Rows per chunk: a few tens of milliseconds of work on the page each, even on a busy machine. */
export const COLUMN_CHUNK_ROWS = 131_072;

const UNDEFINED = 0;
const NULL = 1;
const TEXT = 2;
const NUMBER = 3;
const TRUE = 4;
const FALSE = 5;
const JSON_VALUE = 6;

export interface ColumnChunk {
  kinds: Uint8Array;
  numbers: Float64Array;
  /** Length of each row's text in `text` (texts, and anything else as JSON); 0 for the rest. */
  lengths: Uint32Array;
  text: string;
}

export interface ColumnMessage {
  type: 'column';
  name: string;
  /** The column's first chunk: whatever the worker held under this name is replaced. */
  first: boolean;
  chunk: ColumnChunk;
}

export function encodeColumnChunk(
  rows: readonly ResultRow[],
  column: string,
  start: number,
  end: number,
): ColumnChunk {
  const n = Math.max(0, end - start);
  const kinds = new Uint8Array(n);
  const numbers = new Float64Array(n);
  const lengths = new Uint32Array(n);
  const texts: string[] = [];
  for (let i = 0; i < n; i++) {
    const v = rows[start + i]?.[column];
    let s: string | null = null;
    if (v === undefined) kinds[i] = UNDEFINED;
    else if (v === null) kinds[i] = NULL;
    else if (typeof v === 'string') {
      kinds[i] = TEXT;
      s = v;
    } else if (typeof v === 'number') {
      kinds[i] = NUMBER;
      numbers[i] = v;
    } else if (v === true) kinds[i] = TRUE;
    else if (v === false) kinds[i] = FALSE;
    else {
      kinds[i] = JSON_VALUE;
      s = JSON.stringify(v) ?? 'null';
    }
    if (s !== null) {
      lengths[i] = s.length;
      texts.push(s);
    }
  }
  return { kinds, numbers, lengths, text: texts.join('') };
}

/** Appends the chunk's values to `out`, as they were in the rows. */
export function decodeColumnChunk(chunk: ColumnChunk, out: unknown[]): void {
  const { kinds, numbers, lengths, text } = chunk;
  let at = 0;
  for (let i = 0; i < kinds.length; i++) {
    switch (kinds[i]) {
      case NULL:
        out.push(null);
        break;
      case TEXT:
        out.push(text.slice(at, (at += lengths[i]!)));
        break;
      case NUMBER:
        out.push(numbers[i]);
        break;
      case TRUE:
        out.push(true);
        break;
      case FALSE:
        out.push(false);
        break;
      case JSON_VALUE:
        out.push(JSON.parse(text.slice(at, (at += lengths[i]!))) as unknown);
        break;
      default:
        out.push(undefined);
    }
  }
}

/** Lets the page's other work run between two chunks (a message round trip, not a 4 ms timer). */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Posts the named columns of `rows` to the worker chunk by chunk. Resolves false when `live`
 * turned false on the way (the caller gave up), true once every chunk is posted.
 */
export async function postColumns(
  worker: Worker,
  rows: readonly ResultRow[],
  columns: readonly string[],
  live: () => boolean = () => true,
  chunkRows: number = COLUMN_CHUNK_ROWS,
): Promise<boolean> {
  for (const name of new Set(columns)) {
    for (let start = 0; start === 0 || start < rows.length; start += chunkRows) {
      if (!live()) return false;
      const chunk = encodeColumnChunk(rows, name, start, Math.min(rows.length, start + chunkRows));
      const message: ColumnMessage = { type: 'column', name, first: start === 0, chunk };
      worker.postMessage(message, [chunk.kinds.buffer, chunk.numbers.buffer, chunk.lengths.buffer]);
      await yieldToPage();
    }
  }
  return live();
}

/** The worker's side: the columns received so far, by name. */
export class ColumnStore {
  private readonly columns = new Map<string, unknown[]>();

  receive(message: ColumnMessage): void {
    let values = message.first ? undefined : this.columns.get(message.name);
    if (!values) {
      values = [];
      this.columns.set(message.name, values);
    }
    decodeColumnChunk(message.chunk, values);
  }

  /** A column received earlier (empty when it never came); it is let go of afterwards. */
  take(name: string): unknown[] {
    const values = this.columns.get(name) ?? [];
    this.columns.delete(name);
    return values;
  }

  get(name: string): unknown[] {
    return this.columns.get(name) ?? [];
  }

  clear(): void {
    this.columns.clear();
  }
}

export function isColumnMessage(data: unknown): data is ColumnMessage {
  return typeof data === 'object' && data !== null && (data as { type?: unknown }).type === 'column';
}
