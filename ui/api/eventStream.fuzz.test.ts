// The event-stream reader fed mutated and generated bodies cut into pieces anywhere: it never
// fails, delivers the same events whatever the cuts (compared with the body read in one piece),
// loses none of a well-formed stream and holds no more than its limit of a line without an end.
// The seeds are in fuzz-seeds/eventStream; FUZZ_ITERATIONS=N runs more random cases.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EventLineSplitter, readEventStream, type StreamEvent } from './eventStream';
import { cutAt, encode, mutate, randomCuts, randomOf, readerOf } from './streamFuzzing';

const seedDir = join(__dirname, 'fuzz-seeds', 'eventStream');
const seeds = readdirSync(seedDir)
  .sort()
  .map((name) => ({ name, bytes: new Uint8Array(readFileSync(join(seedDir, name))) }));
const iterations = Number(process.env.FUZZ_ITERATIONS ?? 300);

async function read(chunks: Uint8Array[], maxLineChars?: number) {
  const events: StreamEvent[] = [];
  const failures: unknown[] = [];
  await readEventStream(
    readerOf(chunks),
    (e) => events.push(e),
    (e) => failures.push(e),
    undefined,
    false,
    maxLineChars,
  );
  return { events: events.filter((e) => e.type !== 'stream_closed'), failures };
}

/** The same bytes in one piece and in the given pieces give the same events, without failing. */
async function expectCutsChangeNothing(
  label: string,
  whole: Uint8Array,
  chunks: Uint8Array[],
  maxLineChars?: number,
) {
  const once = await read([whole], maxLineChars);
  const cut = await read(chunks, maxLineChars);
  expect(once.failures, label).toEqual([]);
  expect(cut.failures, label).toEqual([]);
  expect(
    once.events.some((e) => e.type === 'error'),
    label,
  ).toBe(false);
  expect(cut.events, label).toEqual(once.events);
}

/** The lines of bytes cut into pieces, and the most the splitter held at any time. */
function splitLines(chunks: Uint8Array[], maxLineChars: number) {
  const lines: string[] = [];
  const splitter = new EventLineSplitter((line) => lines.push(line), maxLineChars);
  const decoder = new TextDecoder('utf-8');
  let held = 0;
  for (const chunk of chunks) {
    splitter.push(decoder.decode(chunk, { stream: true }));
    held = Math.max(held, splitter.pendingChars);
  }
  splitter.push(decoder.decode());
  splitter.finish();
  return { lines, held };
}

describe('event-stream reader under random input', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives the same events for every single cut and for one byte at a time, on every seed', async () => {
    for (const seed of seeds) {
      const { bytes } = seed;
      for (let at = 0; at <= bytes.length; at++)
        await expectCutsChangeNothing(`${seed.name} cut at ${at}`, bytes, cutAt(bytes, [at]));
      const bytewise = Array.from(bytes, (b) => Uint8Array.of(b));
      await expectCutsChangeNothing(`${seed.name} byte by byte`, bytes, bytewise);
    }
  });

  it('gives the same events for mutated seeds cut at random, and holds at most its limit', async () => {
    const random = randomOf(20260101);
    for (let i = 0; i < iterations; i++) {
      let input: Uint8Array = random.pick(seeds).bytes;
      for (let n = 1 + random.below(4); n > 0; n--) input = mutate(random, input);
      const chunks = randomCuts(random, input);
      const label = `case ${i}: ${JSON.stringify(Array.from(input))} cut ${chunks.map((c) => c.length).join(',')}`;
      await expectCutsChangeNothing(label, input, chunks);
      // With a small limit, long lines are dropped the same way whatever the cuts.
      const limit = 8 + random.below(40);
      await expectCutsChangeNothing(`${label} limit ${limit}`, input, chunks, limit);
      const split = splitLines(chunks, limit);
      expect(split.held, label).toBeLessThanOrEqual(limit);
      expect(split.lines, label).toEqual(splitLines([input], limit).lines);
    }
  });

  it('loses and repeats none of the events of a well-formed stream', async () => {
    const random = randomOf(7);
    const texts = ['', 'plain', '中文 text', '😀🎉', 'line\nbreak', 'quote " and \\', 'x'.repeat(300)];
    const endings = ['\n', '\r\n'];
    for (let i = 0; i < iterations; i++) {
      const sent: StreamEvent[] = [];
      let body = '';
      for (let n = random.below(8); n > 0; n--) {
        const event: StreamEvent = {
          type: random.pick(['plan', 'step', 'text', 'done']),
          data: { text: random.pick(texts), n },
        };
        sent.push(event);
        const end = random.pick(endings);
        if (random.below(3) === 0) body += `: keep-alive${end}`;
        if (random.below(3) === 0) body += `event: ${event.type}${end}id: ${i}${end}`;
        body += `data:${random.below(2) ? ' ' : ''}${JSON.stringify(event)}${end}${end}`;
      }
      const bytes = encode(body);
      const { events, failures } = await read(randomCuts(random, bytes));
      expect(failures).toEqual([]);
      expect(events, body).toEqual(sent);
    }
  });

  it('keeps no more than its limit of a huge line without an end, and reads on after it', async () => {
    const limit = 1 << 20;
    const chunk = encode('y'.repeat(64 * 1024));
    const huge = Array.from({ length: 48 }, () => chunk); // 3 MiB of one line
    const { lines, held } = splitLines(
      [
        encode('data: {"type":"before"}\n'),
        encode('data: {"type":"big","data":"'),
        ...huge,
        encode('"}\ndata: {"type":"after"}\n'),
      ],
      limit,
    );
    expect(held).toBeLessThanOrEqual(limit);
    expect(lines).toEqual(['data: {"type":"before"}', 'data: {"type":"after"}']);

    // A stream that ends inside the huge line delivers what came before it.
    const unended = await read([encode('data: {"type":"before"}\n'), ...huge], limit);
    expect(unended.events).toEqual([{ type: 'before' }]);

    // A large event within the default limit arrives whole.
    const text = '数'.repeat(1_500_000);
    const large = await read(
      cutAt(encode(`data: {"type":"large","data":"${text}"}\n`), [7, 1_000_001, 3_000_000]),
    );
    expect(large.events).toEqual([{ type: 'large', data: text }]);
  });
});
