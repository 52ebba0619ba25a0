// The chat-completion and semantic-enhancement stream readers fed mutated and generated bodies
// cut into pieces anywhere: they never fail, deliver the same items whatever the cuts (compared
// with the body read in one piece), lose none of a well-formed stream, and drop a line longer
// than their limit whole instead of holding it. Seeds are in fuzz-seeds/chatCompletion and
// fuzz-seeds/semanticStream; FUZZ_ITERATIONS=N runs more random cases.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readChatCompletionChunks } from './chatCompletion';
import { readSemanticEvents } from './semanticStream';
import { cutAt, encode, mutate, randomCuts, randomOf, readerOf } from './streamFuzzing';

const iterations = Number(process.env.FUZZ_ITERATIONS ?? 300);

function seedsIn(folder: string) {
  const dir = join(__dirname, 'fuzz-seeds', folder);
  return readdirSync(dir)
    .sort()
    .map((name) => ({ name, bytes: new Uint8Array(readFileSync(join(dir, name))) }));
}

async function readChat(chunks: Uint8Array[], maxLineChars?: number): Promise<unknown[]> {
  const out: unknown[] = [];
  for await (const chunk of readChatCompletionChunks(readerOf(chunks), maxLineChars)) out.push(chunk);
  return out;
}

/** Every event the semantic reader routes, whatever its type, as [type, data]. */
async function readSemantic(chunks: Uint8Array[], maxLineChars?: number): Promise<unknown[]> {
  const out: unknown[] = [];
  const every = new Proxy<Record<string, (data: unknown) => void>>(
    {},
    { get: (_target, type) => (data: unknown) => out.push([String(type), data]) },
  );
  await readSemanticEvents(readerOf(chunks), every, () => false, maxLineChars);
  return out;
}

const readers = [
  { name: 'chat completion', read: readChat, seeds: seedsIn('chatCompletion') },
  { name: 'semantic enhancement', read: readSemantic, seeds: seedsIn('semanticStream') },
];

describe.each(readers)('$name reader under random input', ({ read, seeds }) => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('gives the same items for every single cut and for one byte at a time, on every seed', async () => {
    for (const { name, bytes } of seeds) {
      const once = await read([bytes]);
      expect(once.length, name).toBeGreaterThan(0);
      for (let at = 0; at <= bytes.length; at++)
        expect(await read(cutAt(bytes, [at])), `${name} cut at ${at}`).toEqual(once);
      expect(await read(Array.from(bytes, (b) => Uint8Array.of(b))), `${name} bytewise`).toEqual(once);
    }
  });

  it('gives the same items for mutated seeds cut at random, with any line limit', async () => {
    const random = randomOf(20261215);
    for (let i = 0; i < iterations; i++) {
      let input: Uint8Array = random.pick(seeds).bytes;
      for (let n = 1 + random.below(4); n > 0; n--) input = mutate(random, input);
      const chunks = randomCuts(random, input);
      const label = `case ${i}: ${JSON.stringify(Array.from(input))} cut ${chunks.map((c) => c.length).join(',')}`;
      expect(await read(chunks), label).toEqual(await read([input]));
      const limit = 8 + random.below(40);
      expect(await read(chunks, limit), `${label} limit ${limit}`).toEqual(await read([input], limit));
    }
  });

  it('drops a line longer than its limit whole and reads on after it', async () => {
    const limit = 1 << 20;
    const piece = encode('y'.repeat(64 * 1024));
    const huge = Array.from({ length: 48 }, () => piece); // 3 MiB of one line
    const before = encode('data: {"type":"before","data":1}\n');
    const after = encode('"}\ndata: {"type":"after","data":2}\n');
    const items = await read([before, encode('data: {"type":"big","data":"'), ...huge, after], limit);
    expect(items).toEqual([...(await read([before], limit)), ...(await read([after.slice(3)], limit))]);
    expect(items).toHaveLength(2);
  });
});

describe('model stream readers on well-formed streams', () => {
  const texts = ['', 'plain', '中文 text', '😀🎉', 'line\nbreak', 'quote " and \\', 'x'.repeat(300)];
  const endings = ['\n', '\r\n'];

  it('lose and repeat none of the chat chunks', async () => {
    const random = randomOf(11);
    for (let i = 0; i < iterations; i++) {
      const sent: unknown[] = [];
      let body = '';
      for (let n = random.below(8); n > 0; n--) {
        const chunk = { id: `c${i}`, choices: [{ index: 0, delta: { content: random.pick(texts) } }] };
        sent.push(chunk);
        const end = random.pick(endings);
        if (random.below(3) === 0) body += `: keep-alive${end}`;
        body += `data: ${JSON.stringify(chunk)}${end}${end}`;
      }
      if (random.below(2)) body += 'data: [DONE]\n\n';
      expect(await readChat(randomCuts(random, encode(body))), body).toEqual(sent);
    }
  });

  it('lose and repeat none of the semantic events', async () => {
    const random = randomOf(13);
    for (let i = 0; i < iterations; i++) {
      const sent: unknown[] = [];
      let body = '';
      for (let n = random.below(8); n > 0; n--) {
        const type = random.pick(['progress', 'table', 'relation', 'done']);
        const data = { text: random.pick(texts), n };
        sent.push([type, data]);
        const end = random.pick(endings);
        if (random.below(3) === 0) body += `event: ${type}${end}`;
        body += `data:${random.below(2) ? ' ' : ''}${JSON.stringify({ type, data })}${end}${end}`;
      }
      expect(await readSemantic(randomCuts(random, encode(body))), body).toEqual(sent);
    }
  });
});
