// Helpers of the stream readers' fuzz tests: a seeded generator, random cuts and mutations of
// bytes, and a stream reader over given chunks.

/** A small seeded generator (mulberry32), so a failing case can be run again. */
export function randomOf(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  return { next, below, pick: <T>(items: readonly T[]): T => items[below(items.length)]! };
}
export type Random = ReturnType<typeof randomOf>;

export const encode = (text: string) => new TextEncoder().encode(text);

export function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function cutAt(bytes: Uint8Array, offsets: number[]): Uint8Array[] {
  const cuts = [0, ...[...new Set(offsets)].sort((a, b) => a - b), bytes.length];
  return cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
}

export function randomCuts(random: Random, bytes: Uint8Array): Uint8Array[] {
  const count = random.below(12);
  return cutAt(
    bytes,
    Array.from({ length: count }, () => random.below(bytes.length + 1)),
  );
}

const fragments = [
  '\n',
  '\r',
  '\r\n',
  '\n\n',
  'data:',
  'data: ',
  '{"type":"x","data":',
  '}',
  '"',
  ': c\n',
  '\\',
];

/** One random change: bytes, line ends, pieces of event syntax, a repeated or dropped range. */
export function mutate(random: Random, input: Uint8Array): Uint8Array {
  const at = random.below(input.length + 1);
  const end = Math.min(input.length, at + random.below(16));
  switch (random.below(6)) {
    case 0:
      return concat([
        input.slice(0, at),
        Uint8Array.from({ length: 1 + random.below(6) }, () => random.below(256)),
        input.slice(at),
      ]);
    case 1:
      return concat([input.slice(0, at), input.slice(end)]);
    case 2:
      return concat([input.slice(0, end), input.slice(at, end), input.slice(end)]);
    case 3: {
      const copy = input.slice();
      const where = random.below(copy.length);
      if (copy.length) copy[where] = (copy[where] ?? 0) ^ (1 << random.below(8));
      return copy;
    }
    default:
      return concat([input.slice(0, at), encode(random.pick(fragments)), input.slice(at)]);
  }
}

export function readerOf(chunks: Uint8Array[]): ReadableStreamDefaultReader<Uint8Array> {
  const queue = [...chunks];
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = queue.shift();
      if (next) controller.enqueue(next);
      else controller.close();
    },
  }).getReader();
}
