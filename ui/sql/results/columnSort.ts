// The grid's column order, apart from the rest of the result model so the sort worker loads
// only this (no catalogue, no page code).

export type SortDirection = 'asc' | 'desc';

export function isMissing(value: unknown): boolean {
  return value === null || value === undefined;
}

/** Text form of any cell value: objects as JSON, the rest as their string. */
export function valueText(value: unknown): string {
  if (isMissing(value)) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// One collator for every sort: building one per comparison costs more than the comparison.
const zhCollator = new Intl.Collator('zh-CN', { numeric: true });
const defaultCollator = new Intl.Collator();

/**
 * Grid order: missing values after everything else when ascending (so before it when
 * descending), two numbers by value, anything else as text in the Chinese collation with digit
 * runs compared as numbers (item2 before item10).
 */
export function compareCells(a: unknown, b: unknown): number {
  const am = isMissing(a);
  const bm = isMissing(b);
  if (am || bm) return am === bm ? 0 : am ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0;
  return zhCollator.compare(valueText(a), valueText(b));
}

/*
 * Sort keys for the common texts: letters, digits, blanks and ASCII punctuation. Their order in the
 * zh-CN collation with numeric digit runs is simple enough to rebuild as plain text keys, which
 * compare many times faster than the collator: each character becomes its rank among those
 * characters as this collator itself orders them (case folded), a digit run becomes the digits'
 * rank, the run's length and the digits (so 9 < 10), and after the primary part the letters'
 * cases decide (lower before upper), as the collator's third level does. Chinese characters (the
 * basic CJK block) have one weight each in this collation, after every Latin letter and with no
 * case or accent level, so a sort ranks the ones its column holds with the collator and keys them
 * too (`hanRanks`). Texts with anything else (accents, other scripts, runs with leading zeros)
 * keep the collator; the two agree on every pair the keys cover, so mixing them is one
 * consistent order.
 */
const KEY_CHARS = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz';
const HAN_FIRST = 0x4e00;
const HAN_LAST = 0x9fff;
// Room for every character of the block between the two ASCII ranks they sort between; the
// highest code stays far below the surrogate range.
const HAN_SPAN = HAN_LAST - HAN_FIRST + 2;
const SORTED_KEY_CHARS = [...new Set(KEY_CHARS)].sort((a, b) => zhCollator.compare(a, b));
// Where Chinese sorts among the ranked ASCII characters (the collation places the script as a
// whole, before the Latin letters in zh-CN): the last ranked character below it, and the first
// above it, or undefined at either end.
const HAN_BELOW = SORTED_KEY_CHARS.filter((c) => zhCollator.compare(c, '\u4e00') < 0).pop();
const HAN_ABOVE = SORTED_KEY_CHARS.find((c) => zhCollator.compare(c, '\u4e00') > 0);
// The rank of each character of KEY_CHARS, by character code; upper-case letters take the rank of
// their lower-case twin. -1 for every other character. The ranks above the Chinese gap leave
// room for it.
const RANK = (() => {
  const ranks = new Int32Array(128).fill(-1);
  let rank = 0x20;
  for (const [i, c] of SORTED_KEY_CHARS.entries()) {
    // Characters the collator finds equal share a rank.
    if (i > 0 && zhCollator.compare(SORTED_KEY_CHARS[i - 1]!, c) !== 0) rank += 1;
    if (c === HAN_ABOVE && (i === 0 || zhCollator.compare(SORTED_KEY_CHARS[i - 1]!, c) !== 0))
      rank += HAN_SPAN;
    ranks[c.charCodeAt(0)] = rank;
  }
  for (let code = 65; code <= 90; code += 1) ranks[code] = ranks[code + 32]!;
  return ranks;
})();
const DIGIT_RANK = RANK[48]!;
const HAN_RANK_BASE = (HAN_BELOW === undefined ? 0x1f : RANK[HAN_BELOW.charCodeAt(0)]!) + 1;

/**
 * Ranks (by code - U+4E00, 0 for characters not held) of the Chinese characters in the given
 * texts, in the collator's order, inside the gap the ASCII ranks leave for them; null when there
 * are none, or when this collator does not sort them all inside that gap (then only the collator
 * can order them).
 */
export function hanRanks(texts: readonly string[], indexes?: readonly number[]): Uint16Array | null {
  const seen = new Uint8Array(HAN_LAST - HAN_FIRST + 1);
  let any = false;
  const scan = (text: string) => {
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i);
      if (code >= HAN_FIRST && code <= HAN_LAST) {
        seen[code - HAN_FIRST] = 1;
        any = true;
      }
    }
  };
  if (indexes) for (const i of indexes) scan(texts[i]!);
  else for (const text of texts) scan(text);
  if (!any) return null;
  const chars: string[] = [];
  for (let k = 0; k < seen.length; k += 1) if (seen[k]) chars.push(String.fromCharCode(HAN_FIRST + k));
  chars.sort((a, b) => zhCollator.compare(a, b));
  if (HAN_BELOW !== undefined && zhCollator.compare(HAN_BELOW, chars[0]!) >= 0) return null;
  if (HAN_ABOVE !== undefined && zhCollator.compare(chars[chars.length - 1]!, HAN_ABOVE) >= 0) return null;
  const ranks = new Uint16Array(seen.length);
  let rank = HAN_RANK_BASE;
  for (const [i, c] of chars.entries()) {
    if (i > 0 && zhCollator.compare(chars[i - 1]!, c) !== 0) rank += 1;
    ranks[c.charCodeAt(0) - HAN_FIRST] = rank;
  }
  return ranks;
}
const MAX_KEYED_LENGTH = 200;
const keyCodes = new Uint16Array(3 * MAX_KEYED_LENGTH + 2);
const caseCodes = new Uint16Array(MAX_KEYED_LENGTH);

/**
 * Writes the key codes of `text` from `from` to `to` into `out` from `at`: where they end, or -1
 * when only the collator can order it. `out` must have room for `keyRoom(to - from)` codes.
 */
function writeKeyCodes(
  text: string,
  from: number,
  to: number,
  han: Uint16Array | null,
  out: Uint16Array,
  at: number,
): number {
  if (to - from > MAX_KEYED_LENGTH) return -1;
  let p = at;
  let c = 0;
  for (let i = from; i < to; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 48 && code <= 57) {
      let end = i + 1;
      while (end < to && text.charCodeAt(end) >= 48 && text.charCodeAt(end) <= 57) end += 1;
      // Leading zeros make texts the collator finds equal; it decides those itself.
      if (code === 48 && end - i > 1) return -1;
      out[p++] = DIGIT_RANK;
      out[p++] = 0x20 + end - i;
      for (let k = i; k < end; k += 1) out[p++] = text.charCodeAt(k);
      i = end - 1;
      continue;
    }
    const rank =
      code < 128
        ? RANK[code]!
        : han !== null && code >= HAN_FIRST && code <= HAN_LAST
          ? han[code - HAN_FIRST]! || -1
          : -1;
    if (rank < 0) return -1;
    out[p++] = rank;
    if (code >= 65 && code <= 90) caseCodes[c++] = 0x31;
    else if (code >= 97 && code <= 122) caseCodes[c++] = 0x30;
  }
  // Below every rank, so a text that is a prefix of another still sorts first.
  out[p++] = 0;
  for (let k = 0; k < c; k += 1) out[p++] = caseCodes[k]!;
  return p;
}

// The most codes a key can take for a text of this length (a one-digit run takes three).
const keyRoom = (length: number): number => 3 * length + 2;

/**
 * The plain-text sort key of a text, or null when only the collator can order it. Chinese
 * characters are keyed only with the ranks `hanRanks` made for the texts being compared.
 */
export function collationKey(text: string, han: Uint16Array | null = null): string | null {
  const p = writeKeyCodes(text, 0, text.length, han, keyCodes, 0);
  return p < 0 ? null : String.fromCharCode.apply(null, keyCodes.subarray(0, p) as unknown as number[]);
}

// The key codes of many texts side by side, without a string per text.
export interface KeyPool {
  codes: Uint16Array;
  start: Uint32Array;
  length: Uint16Array;
  count: number;
}

/**
 * Keys texts one after another into one pool. A text can be a stretch of a longer string, so the
 * sort worker keys a column straight from the joined texts it receives.
 */
export class KeyPoolBuilder {
  private codes: Uint16Array;
  private start: Uint32Array;
  private length: Uint16Array;
  private end = 0;
  private count = 0;

  constructor(
    private readonly han: Uint16Array | null,
    texts = 1024,
    room = 0,
  ) {
    this.codes = new Uint16Array(Math.max(1024, room));
    this.start = new Uint32Array(Math.max(16, texts));
    this.length = new Uint16Array(Math.max(16, texts));
  }

  /** Makes room for `texts` more texts of `room` codes in all, so adding does not copy. */
  reserve(texts: number, room: number): void {
    // Twice the size at least, so a column arriving in many chunks is copied a few times only.
    if (this.end + room > this.codes.length)
      this.codes = grow(this.codes, this.end, Math.max(2 * this.codes.length, this.end + room));
    if (this.count + texts > this.start.length) {
      const size = Math.max(2 * this.start.length, this.count + texts);
      this.start = grow(this.start, this.count, size);
      this.length = grow(this.length, this.count, size);
    }
  }

  /** Adds the key of `text` from `from` to `to`; false when only the collator can order it. */
  add(text: string, from = 0, to = text.length): boolean {
    const need = keyRoom(to - from);
    if (this.end + need > this.codes.length)
      this.codes = grow(this.codes, this.end, Math.max(this.codes.length * 2, this.end + need));
    if (this.count === this.start.length) {
      this.start = grow(this.start, this.count, this.count * 2);
      this.length = grow(this.length, this.count, this.count * 2);
    }
    const next = writeKeyCodes(text, from, to, this.han, this.codes, this.end);
    if (next < 0) return false;
    this.start[this.count] = this.end;
    this.length[this.count] = next - this.end;
    this.count += 1;
    this.end = next;
    return true;
  }

  /** Texts and codes added so far. */
  size(): { texts: number; codes: number } {
    return { texts: this.count, codes: this.end };
  }

  pool(): KeyPool {
    return {
      codes: this.codes.subarray(0, this.end),
      start: this.start,
      length: this.length,
      count: this.count,
    };
  }
}

function grow<T extends Uint16Array | Uint32Array>(array: T, used: number, size: number): T {
  const grown = new (array.constructor as new (n: number) => T)(size);
  grown.set(array.subarray(0, used));
  return grown;
}

/** The keys of `texts[indexes[k]]` at position k, or null as soon as one text has no key. */
function keyPool(
  texts: readonly string[],
  indexes: readonly number[],
  han: Uint16Array | null,
): KeyPool | null {
  // Two codes a character and the terminator fit nearly every text (single digits between
  // letters take more; the pool grows for those).
  let room = 0;
  for (const i of indexes) room += 2 * texts[i]!.length + 2;
  const keys = new KeyPoolBuilder(han, indexes.length, room);
  for (const i of indexes) if (!keys.add(texts[i]!)) return null;
  return keys.pool();
}

/** Below this many values the comparison sorts win over the radix sorts' fixed costs. */
export const RADIX_SORT_MIN = 4096;
// Buckets this small are finished by insertion; above it the alphabet's counting pays off.
const SMALL_BUCKET = 24;
// Above this many distinct key codes (a column of thousands of Chinese characters) the counting
// arrays cost more than comparing.
const MAX_ALPHABET = 4096;

/**
 * Positions 0..m-1 of the pool ordered by their keys (descending when asked), equal keys in
 * position order: a most-significant-digit radix sort over the key codes, whose distinct values
 * are renumbered densely first. Null when there are too many distinct codes for it.
 */
export function orderByKeys(pool: KeyPool, descending: boolean): Uint32Array | null {
  const { codes, start, length, count: m } = pool;
  const used = new Uint8Array(65536);
  for (let j = 0; j < codes.length; j += 1) used[codes[j]!] = 1;
  let alphabet = 0;
  const digitOf = new Uint16Array(65536);
  for (let c = 0; c < 65536; c += 1) if (used[c]) digitOf[c] = ++alphabet;
  if (alphabet > MAX_ALPHABET) return null;
  // The end of a key is digit 0 ascending and the highest descending; keys never end inside
  // another key (they are prefix-free unless equal), so it only ever marks equal keys.
  const endDigit = descending ? alphabet : 0;
  if (descending) for (let c = 0; c < 65536; c += 1) if (used[c]) digitOf[c] = alphabet - digitOf[c]!;
  const digit = (e: number, d: number): number =>
    d < length[e]! ? digitOf[codes[start[e]! + d]!]! : endDigit;

  const order = new Uint32Array(m);
  const scratch = new Uint32Array(m);
  const stack: number[] = [];
  orderByPrefix(pool, digitOf, alphabet, endDigit, order, scratch, stack);
  const counts = new Int32Array(alphabet + 2);
  while (stack.length > 0) {
    const d = stack.pop()!;
    const hi = stack.pop()!;
    const lo = stack.pop()!;
    if (hi - lo <= SMALL_BUCKET) {
      for (let i = lo + 1; i < hi; i += 1) {
        const e = order[i]!;
        let j = i - 1;
        for (; j >= lo; j -= 1) {
          const f = order[j]!;
          let k = d;
          let after = false;
          for (;;) {
            const df = digit(f, k);
            const de = digit(e, k);
            if (df !== de) {
              after = df > de;
              break;
            }
            if (k >= length[f]! && k >= length[e]!) break;
            k += 1;
          }
          if (!after) break;
          order[j + 1] = f;
        }
        order[j + 1] = e;
      }
      continue;
    }
    // Skip the codes the whole bucket shares (a common prefix such as "customer ") in one pass
    // instead of a counting pass per code.
    const first = order[lo]!;
    let shared = length[first]! - d;
    for (let j = lo + 1; j < hi && shared > 0; j += 1) {
      const e = order[j]!;
      const limit = Math.min(shared, length[e]! - d);
      const a = start[first]! + d;
      const b = start[e]! + d;
      let k = 0;
      while (k < limit && codes[a + k] === codes[b + k]) k += 1;
      shared = k;
    }
    if (shared > 0) {
      // Keys never end inside another key, so a bucket sharing a whole key holds equal keys.
      if (d + shared >= length[first]!) continue;
      stack.push(lo, hi, d + shared);
      continue;
    }
    counts.fill(0);
    for (let j = lo; j < hi; j += 1) {
      const e = order[j]!;
      counts[(d < length[e]! ? digitOf[codes[start[e]! + d]!]! : endDigit) + 1]!++;
    }
    let single = -1;
    for (let x = 0; x <= alphabet; x += 1) {
      if (counts[x + 1] === hi - lo) single = x;
      if (counts[x + 1] !== 0) break;
    }
    if (single >= 0) {
      // One shared code (a common prefix): nothing to move at this depth.
      if (single !== endDigit) stack.push(lo, hi, d + 1);
      continue;
    }
    for (let x = 1; x <= alphabet + 1; x += 1) counts[x] = counts[x]! + counts[x - 1]!;
    for (let j = lo; j < hi; j += 1) {
      const e = order[j]!;
      scratch[lo + counts[d < length[e]! ? digitOf[codes[start[e]! + d]!]! : endDigit]!++] = e;
    }
    order.set(scratch.subarray(lo, hi), lo);
    // counts[x] is now where bucket x ends.
    let from = 0;
    for (let x = 0; x <= alphabet; x += 1) {
      const to = counts[x]!;
      if (to - from > 1 && x !== endDigit) stack.push(lo + from, lo + to, d + 1);
      from = to;
    }
  }
  return order;
}

/**
 * The first pass of `orderByKeys`: past the codes every key shares, the next few digits of each
 * key are packed into two 32-bit words and the positions are put in the order of those words by
 * a least-significant-digit radix sort, which walks the pool in position order instead of
 * jumping through it once per digit. Runs of positions whose words are equal and whose keys go
 * on past them are pushed on `stack` (lo, hi, depth) for the digit-by-digit sort.
 */
function orderByPrefix(
  pool: KeyPool,
  digitOf: Uint16Array,
  alphabet: number,
  endDigit: number,
  order: Uint32Array,
  scratch: Uint32Array,
  stack: number[],
): void {
  const { codes, start, length, count: m } = pool;
  let shared = length[0]!;
  for (let e = 1; e < m && shared > 0; e += 1) {
    const limit = Math.min(shared, length[e]!);
    const a = start[0]!;
    const b = start[e]!;
    let k = 0;
    while (k < limit && codes[a + k] === codes[b + k]) k += 1;
    shared = k;
  }
  const bits = 32 - Math.clz32(alphabet);
  const perWord = Math.floor(32 / bits);
  const depth = shared + 2 * perWord;
  const high = new Uint32Array(m);
  const low = new Uint32Array(m);
  for (let e = 0; e < m; e += 1) {
    const from = start[e]! + shared;
    const left = length[e]! - shared;
    let h = 0;
    let l = 0;
    for (let t = 0; t < perWord; t += 1) h = (h << bits) | (t < left ? digitOf[codes[from + t]!]! : endDigit);
    for (let t = perWord; t < 2 * perWord; t += 1)
      l = (l << bits) | (t < left ? digitOf[codes[from + t]!]! : endDigit);
    high[e] = h;
    low[e] = l;
  }
  // All four 16-bit digits counted in one pass; a digit every key shares moves nothing.
  const counts = new Int32Array(4 * 65536);
  for (let e = 0; e < m; e += 1) {
    const l = low[e]!;
    const h = high[e]!;
    counts[l & 0xffff]!++;
    counts[65536 + (l >>> 16)]!++;
    counts[131072 + (h & 0xffff)]!++;
    counts[196608 + (h >>> 16)]!++;
  }
  let from: Uint32Array = order;
  let to: Uint32Array = scratch;
  for (let e = 0; e < m; e += 1) from[e] = e;
  for (let pass = 0; pass < 4; pass += 1) {
    const base = pass * 65536;
    let single = false;
    let sum = 0;
    for (let x = 0; x < 65536; x += 1) {
      const c = counts[base + x]!;
      if (c === m) single = true;
      counts[base + x] = sum;
      sum += c;
    }
    if (single) continue;
    const word = pass < 2 ? low : high;
    const shift = pass % 2 === 0 ? 0 : 16;
    for (let j = 0; j < m; j += 1) {
      const e = from[j]!;
      to[counts[base + ((word[e]! >>> shift) & 0xffff)]!++] = e;
    }
    [from, to] = [to, from];
  }
  if (from !== order) order.set(from);
  // Equal words: equal keys when the first of them ended inside the words (keys never end
  // inside another key), otherwise the rest is sorted digit by digit.
  let lo = 0;
  while (lo < m) {
    const first = order[lo]!;
    let hi = lo + 1;
    while (hi < m && high[order[hi]!] === high[first] && low[order[hi]!] === low[first]) hi += 1;
    if (hi - lo > 1 && length[first]! > depth) stack.push(lo, hi, depth);
    lo = hi;
  }
}

/**
 * Positions 0..m-1 of `keys` by value (descending when asked), equal values in position order:
 * a least-significant-digit radix sort over the numbers' bits, 16 at a time, turned so that
 * their unsigned order is the numeric one. -0 counts as 0 and NaN sorts after every number.
 */
function orderNumbers(keys: Float64Array, descending: boolean): Uint32Array {
  const m = keys.length;
  const high = new Uint32Array(m);
  const low = new Uint32Array(m);
  const words = new Uint32Array(keys.buffer, keys.byteOffset, m * 2);
  const flip = descending ? 0xffffffff : 0;
  for (let k = 0; k < m; k += 1) {
    const v = keys[k]!;
    let h: number;
    let l: number;
    if (Number.isNaN(v)) {
      h = 0xffffffff;
      l = 0xffffffff;
    } else if (v === 0) {
      h = 0x80000000;
      l = 0;
    } else {
      l = words[2 * k]!;
      h = words[2 * k + 1]!;
      if (h & 0x80000000) {
        h = ~h >>> 0;
        l = ~l >>> 0;
      } else h = (h | 0x80000000) >>> 0;
    }
    high[k] = (h ^ flip) >>> 0;
    low[k] = (l ^ flip) >>> 0;
  }
  let order = new Uint32Array(m);
  for (let k = 0; k < m; k += 1) order[k] = k;
  let next = new Uint32Array(m);
  const counts = new Int32Array(65537);
  for (let pass = 0; pass < 4; pass += 1) {
    const word = pass < 2 ? low : high;
    const shift = pass % 2 === 0 ? 0 : 16;
    counts.fill(0);
    for (let k = 0; k < m; k += 1) counts[((word[k]! >>> shift) & 0xffff) + 1]!++;
    // A digit every number shares moves nothing.
    if (counts.some((c) => c === m)) continue;
    for (let x = 1; x <= 65536; x += 1) counts[x] = counts[x]! + counts[x - 1]!;
    for (let j = 0; j < m; j += 1) {
      const e = order[j]!;
      next[counts[(word[e]! >>> shift) & 0xffff]!++] = e;
    }
    [order, next] = [next, order];
  }
  return order;
}

/** The compact table's order: nulls as in the grid, everything else as text in the default collation. */
export function compareCellsAsText(a: unknown, b: unknown): number {
  const am = isMissing(a);
  const bm = isMissing(b);
  if (am || bm) return am === bm ? 0 : am ? 1 : -1;
  return defaultCollator.compare(valueText(a), valueText(b));
}

/**
 * The order of a column's values: indexes into `values`, stable, with missing values last when
 * ascending (first when descending). A column of numbers only is sorted on a typed array, which
 * is many times faster than the general comparison; everything else goes through `compare`.
 */
export function sortOrder(
  values: readonly unknown[],
  direction: SortDirection,
  compare: (a: unknown, b: unknown) => number = compareCells,
): number[] {
  return Array.from(sortIndexes(values, direction, compare));
}

/** `sortOrder` as a typed array, as the sort worker hands it back (no copy on the way). */
export function sortIndexes(
  values: readonly unknown[],
  direction: SortDirection,
  compare: (a: unknown, b: unknown) => number = compareCells,
): Uint32Array {
  const n = values.length;
  const present: number[] = [];
  const missing: number[] = [];
  const grid = compare === compareCells;
  let allNumbers = grid;
  let allStrings = grid;
  for (let i = 0; i < n; i += 1) {
    const v = values[i];
    if (isMissing(v)) {
      missing.push(i);
      continue;
    }
    present.push(i);
    if (typeof v !== 'number') allNumbers = false;
    if (typeof v !== 'string') allStrings = false;
  }
  const sign = direction === 'asc' ? 1 : -1;
  const inOrder = (order: Uint32Array): Uint32Array => placeOrder(present, missing, order, direction);
  // Radix sorts have a fixed cost (tables of 65,536 entries) that only large columns repay.
  const large = present.length >= RADIX_SORT_MIN;
  if (allNumbers && large) {
    const keys = new Float64Array(present.length);
    for (let k = 0; k < present.length; k += 1) keys[k] = values[present[k]!] as number;
    return inOrder(orderNumbers(keys, direction === 'desc'));
  } else if (allNumbers) {
    const keys = values as readonly number[];
    present.sort((x, y) => sign * (keys[x]! - keys[y]!) || x - y);
  } else if (allStrings) {
    const texts = values as readonly string[];
    // Most columns hold no Chinese: key them straight away, and rank the characters only when a
    // text needs it.
    let han: Uint16Array | null = null;
    let pool = large ? keyPool(texts, present, null) : null;
    if (!pool) {
      han = hanRanks(texts, present);
      if (han && large) pool = keyPool(texts, present, han);
    }
    const order = pool && orderByKeys(pool, direction === 'desc');
    if (order) return inOrder(order);
    const keys: (string | null)[] = new Array<string | null>(n).fill(null);
    for (const i of present) keys[i] = collationKey(texts[i] as string, han);
    present.sort((x, y) => {
      const kx = keys[x] ?? null;
      const ky = keys[y] ?? null;
      const order =
        kx !== null && ky !== null
          ? kx < ky
            ? -1
            : kx > ky
              ? 1
              : 0
          : zhCollator.compare(texts[x] as string, texts[y] as string);
      return sign * order || x - y;
    });
  } else {
    present.sort((x, y) => sign * compare(values[x], values[y]) || x - y);
  }
  return placeOrder(present, missing, null, direction);
}

/**
 * A column's order from its present and missing rows: the present ones in `order` (positions
 * into `present`; as they stand when null), missing ones after them ascending, before descending.
 */
export function placeOrder(
  present: ArrayLike<number>,
  missing: ArrayLike<number>,
  order: Uint32Array | null,
  direction: SortDirection,
): Uint32Array {
  const result = new Uint32Array(present.length + missing.length);
  const first = direction === 'asc' ? 0 : missing.length;
  for (let k = 0; k < missing.length; k += 1)
    result[(direction === 'asc' ? present.length : 0) + k] = missing[k]!;
  if (order) for (let k = 0; k < order.length; k += 1) result[first + k] = present[order[k]!]!;
  else for (let k = 0; k < present.length; k += 1) result[first + k] = present[k]!;
  return result;
}
