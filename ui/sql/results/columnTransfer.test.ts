import { describe, expect, it } from 'vitest';
import type { ResultRow } from '../execution/executeSql';
import { sortIndexes } from './columnSort';
import { ColumnStore, isColumnMessage, postColumns } from './columnTransfer';

const values: unknown[] = [
  'plain',
  '',
  '北京 🚀 Café',
  null,
  undefined,
  0,
  -0,
  3.25,
  -1e300,
  Number.MAX_SAFE_INTEGER,
  true,
  false,
  { nested: ['a', 1, null] },
  [1, 'two'],
  'x'.repeat(10_000),
  'tail',
];

/** Delivers what `postColumns` posts to a column store, as a worker would receive it. */
function receiver(keyTexts = false) {
  const store = new ColumnStore(keyTexts);
  const worker = {
    postMessage(message: unknown) {
      if (isColumnMessage(message)) store.receive(structuredClone(message));
    },
  } as unknown as Worker;
  return { store, worker };
}

describe('column hand-over to a worker', () => {
  it.each([1, 3, 7, 1000])('gives back every value as it was, in chunks of %i rows', async (chunkRows) => {
    const rows: ResultRow[] = values.map((v) => ({ a: v, b: typeof v === 'string' ? v.length : v }));
    const { store, worker } = receiver();
    expect(await postColumns(worker, rows, ['a', 'b', 'a'], () => true, chunkRows)).toBe(true);
    const a = store.get('a');
    expect(a).toHaveLength(values.length);
    values.forEach((v, i) =>
      expect(Object.is(a[i], v) || JSON.stringify(a[i]) === JSON.stringify(v)).toBe(true),
    );
    expect(Object.is(a[6], -0)).toBe(true);
    expect(store.take('b')).toEqual(rows.map((r) => r.b));
    expect(store.get('b')).toEqual([]);
  });

  it('replaces a column sent again and stops when the caller gives up', async () => {
    const { store, worker } = receiver();
    await postColumns(worker, [{ a: 1 }, { a: 2 }], ['a']);
    await postColumns(worker, [{ a: 'x' }], ['a']);
    expect(store.get('a')).toEqual(['x']);
    let left = 2;
    const rows = Array.from({ length: 10 }, (_, i) => ({ a: i }));
    expect(await postColumns(worker, rows, ['a'], () => left-- > 0, 3)).toBe(false);
    expect(store.get('a')).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('posts an empty column for no rows', async () => {
    const { store, worker } = receiver();
    await postColumns(worker, [{ a: 1 }], ['a']);
    await postColumns(worker, [], ['a']);
    expect(store.get('a')).toEqual([]);
  });
});

describe('sorting a column where it was received', () => {
  let seed = 11;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)]!;
  // Every way a column can leave the keyed path, and the keyed ones, over several chunks.
  it.each<[string, () => unknown]>([
    [
      'texts with nulls and missing values',
      () => pick([null, undefined, 'a', 'B', '']) ?? `item ${Math.floor(next() * 900)}`,
    ],
    ['Chinese texts (ranked when sorted)', () => `${pick([...'订单客户上海'])}${Math.floor(next() * 50)}`],
    [
      'texts only the collator orders',
      () => pick(['café', 'a007', 'x'.repeat(300), `n${Math.floor(next() * 99)}`]),
    ],
    ['texts with a number among them', () => (next() < 0.001 ? 7 : `v${Math.floor(next() * 5000)}`)],
    ['numbers', () => Math.floor(next() * 1000) - 500],
  ])('%s: the same order as sorting the values', async (_name, make) => {
    const rows: ResultRow[] = Array.from({ length: 6000 }, () => ({ a: make() }));
    for (const direction of ['asc', 'desc'] as const) {
      const { store, worker } = receiver(true);
      await postColumns(worker, rows, ['a'], () => true, 1000);
      expect(Array.from(store.sort('a', direction)), direction).toEqual(
        Array.from(
          sortIndexes(
            rows.map((row) => row.a),
            direction,
          ),
        ),
      );
      expect(store.get('a'), 'let go of once sorted').toEqual([]);
    }
  });
});
