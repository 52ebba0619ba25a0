import type { ResultRow } from '../execution/executeSql';
import {
  hanRanks,
  KeyPoolBuilder,
  orderByKeys,
  placeOrder,
  RADIX_SORT_MIN,
  sortIndexes,
  type SortDirection,
} from './columnSort';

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
  /** Rows of the whole column. */
  rows: number;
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
      const message: ColumnMessage = { type: 'column', name, first: start === 0, rows: rows.length, chunk };
      worker.postMessage(message, [chunk.kinds.buffer, chunk.numbers.buffer, chunk.lengths.buffer]);
      await yieldToPage();
    }
  }
  return live();
}

interface ReceivedColumn {
  chunks: ColumnChunk[];
  /** The values, once someone asked for them. */
  values: unknown[] | null;
  /** Every value so far is a text or missing. */
  textsOnly: boolean;
  /** Sort keys of the texts so far; null when not kept, or when a text has no plain key. */
  keys: KeyPoolBuilder | null;
}

/** Keys the chunk's texts into `keys`: false as soon as one text has no plain key. */
function keyChunk(keys: KeyPoolBuilder, chunk: ColumnChunk): boolean {
  const { kinds, lengths, text } = chunk;
  keys.reserve(kinds.length, 2 * (text.length + kinds.length));
  let at = 0;
  for (let i = 0; i < kinds.length; i += 1) {
    if (kinds[i] !== TEXT) continue;
    const end = at + lengths[i]!;
    if (!keys.add(text, at, end)) return false;
    at = end;
  }
  return true;
}

const textOrMissing = (kinds: Uint8Array): boolean =>
  kinds.every((kind) => kind === TEXT || kind === NULL || kind === UNDEFINED);

/**
 * The worker's side: the columns received so far, by name, kept as they came and turned into
 * values only when asked. A store made to sort keys text columns as their chunks arrive, so by
 * the time the page asks for an order most of the work is done, without a string per row.
 */
export class ColumnStore {
  private readonly columns = new Map<string, ReceivedColumn>();

  constructor(private readonly keyTexts = false) {}

  receive(message: ColumnMessage): void {
    let column = message.first ? undefined : this.columns.get(message.name);
    if (!column) {
      column = {
        chunks: [],
        values: null,
        textsOnly: true,
        keys: this.keyTexts ? new KeyPoolBuilder(null) : null,
      };
      this.columns.set(message.name, column);
    }
    const { chunk } = message;
    column.chunks.push(chunk);
    column.values = null;
    if (column.textsOnly && !textOrMissing(chunk.kinds)) {
      column.textsOnly = false;
      column.keys = null;
    }
    if (column.keys && !keyChunk(column.keys, chunk)) column.keys = null;
    if (column.keys && message.first && message.rows > chunk.kinds.length) {
      // Room for the rest at the rate the first chunk took, so the keys are not copied as the
      // column grows (a copy of tens of megabytes per chunk otherwise).
      const { codes } = column.keys.size();
      const left = message.rows - chunk.kinds.length;
      column.keys.reserve(left, Math.ceil((1.1 * codes * left) / chunk.kinds.length) + 1024);
    }
  }

  /** A column received earlier (empty when it never came); it is let go of afterwards. */
  take(name: string): unknown[] {
    const values = this.get(name);
    this.columns.delete(name);
    return values;
  }

  get(name: string): unknown[] {
    const column = this.columns.get(name);
    if (!column) return [];
    if (!column.values) {
      const values: unknown[] = [];
      for (const chunk of column.chunks) decodeColumnChunk(chunk, values);
      column.values = values;
    }
    return column.values;
  }

  /** The order of a column received earlier, as `sortIndexes` gives it; the column is let go of. */
  sort(name: string, direction: SortDirection): Uint32Array {
    const column = this.columns.get(name);
    const order =
      (column?.textsOnly && sortTexts(column, direction)) || sortIndexes(this.get(name), direction);
    this.columns.delete(name);
    return order;
  }

  clear(): void {
    this.columns.clear();
  }
}

/** A column of texts and missing values sorted by its keys; null when only values can sort it. */
function sortTexts(column: ReceivedColumn, direction: SortDirection): Uint32Array | null {
  let rows = 0;
  let texts = 0;
  for (const { kinds } of column.chunks) {
    rows += kinds.length;
    for (let i = 0; i < kinds.length; i += 1) if (kinds[i] === TEXT) texts += 1;
  }
  if (texts < RADIX_SORT_MIN) return null;
  const present = new Uint32Array(texts);
  const missing = new Uint32Array(rows - texts);
  let row = 0;
  let p = 0;
  let q = 0;
  for (const { kinds } of column.chunks)
    for (let i = 0; i < kinds.length; i += 1, row += 1) {
      if (kinds[i] === TEXT) present[p++] = row;
      else missing[q++] = row;
    }
  let keys = column.keys;
  if (!keys) {
    // A text without a plain key: Chinese characters get one once ranked among those the
    // column holds; anything else is left to the collator.
    const han = hanRanks(column.chunks.map((chunk) => chunk.text));
    if (!han) return null;
    keys = new KeyPoolBuilder(han);
    for (const chunk of column.chunks) if (!keyChunk(keys, chunk)) return null;
  }
  const order = orderByKeys(keys.pool(), direction === 'desc');
  return order && placeOrder(present, missing, order, direction);
}

export function isColumnMessage(data: unknown): data is ColumnMessage {
  return typeof data === 'object' && data !== null && (data as { type?: unknown }).type === 'column';
}
