import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { readEventStream, type StreamEvent } from './eventStream';
import { connectRecording } from './recordingStream';

// The client layer's own failure texts are checked in Chinese.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const bytes = (text: string) => new TextEncoder().encode(text);

function readerOf(chunks: Uint8Array[], failWith?: Error): ReadableStreamDefaultReader<Uint8Array> {
  const queue = [...chunks];
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = queue.shift();
      if (next) controller.enqueue(next);
      else if (failWith) controller.error(failWith);
      else controller.close();
    },
  }).getReader();
}

/** Splits the UTF-8 bytes of a text at the given byte offsets. */
function splitAt(text: string, offsets: number[]): Uint8Array[] {
  const all = bytes(text);
  const cuts = [0, ...offsets, all.length];
  return cuts.slice(1).map((end, i) => all.slice(cuts[i], end));
}

async function collect(chunks: Uint8Array[], failWith?: Error) {
  const events: StreamEvent[] = [];
  const readErrors: unknown[] = [];
  let ended = 0;
  await readEventStream(
    readerOf(chunks, failWith),
    (e) => events.push(e),
    (e) => readErrors.push(e),
    () => (ended += 1),
  );
  return { events, readErrors, ended: () => ended };
}

const body =
  'event: ignored\ndata: {"type":"plan","data":{"text":"计划"}}\n\n: comment\nid: 4\ndata:{"data":7}\n';
const expected: StreamEvent[] = [
  { type: 'plan', data: { text: '计划' } },
  { type: 'message', data: 7 },
];

describe('readEventStream', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const planStart = bytes(body).indexOf(bytes('计')[0]!);
  it.each([
    ['one chunk', [bytes(body)]],
    ['a cut inside a line', splitAt(body, [30])],
    ['a cut inside a multi-byte character', splitAt(body, [planStart + 1, planStart + 4])],
    ['one byte per chunk', Array.from(bytes(body), (b) => Uint8Array.of(b))],
  ])('gives the same events for %s, then stream_closed 50 ms after the end', async (_name, chunks) => {
    vi.setSystemTime(1_000_000);
    const { events, ended } = await collect(chunks);
    expect(events).toEqual(expected);
    expect(ended()).toBe(1);
    await vi.advanceTimersByTimeAsync(49);
    expect(events).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(events[2]).toEqual({ type: 'stream_closed', data: { timestamp: 1_000_050 } });
  });

  it.each([
    ['a last line without a line feed', 'data: {"type":"a"}\ndata: {"type":"b","data":1}', ['a', 'b']],
    [
      'an unreadable line between good ones',
      'data: {"type":"a"}\ndata: {oops\ndata: {"type":"c"}\n',
      ['a', 'c'],
    ],
    ['an empty type', 'data: {"type":"","data":1}\n', ['message']],
    ['several data lines, each its own event', 'data: {"type":"x"}\ndata: {"type":"y"}\n\n', ['x', 'y']],
    ['CRLF line ends', 'data: {"type":"a"}\r\nevent: b\r\ndata: {"type":"c"}\r\n', ['a', 'c']],
  ])('handles %s', async (_name, text, types) => {
    const { events } = await collect([bytes(text)]);
    await vi.advanceTimersByTimeAsync(50);
    expect(events.map((e) => e.type)).toEqual([...types, 'stream_closed']);
  });

  it('reports a read failure to the handler and as an error event, with no stream_closed', async () => {
    const { events, readErrors, ended } = await collect([bytes('data: {"type":"a"}\n')], new Error('reset'));
    await vi.advanceTimersByTimeAsync(100);
    expect(events).toEqual([{ type: 'a' }, { type: 'error', data: { error: 'reset' } }]);
    expect(readErrors).toHaveLength(1);
    expect(ended()).toBe(0);
  });

  it('ends silently on an abort', async () => {
    const abort = new DOMException('aborted', 'AbortError');
    const { events, readErrors } = await collect([bytes('data: {"type":"a"}\n')], abort);
    await vi.advanceTimersByTimeAsync(100);
    expect(events).toEqual([{ type: 'a' }]);
    expect(readErrors).toEqual([]);
  });
});

describe('EventStreamClient reconnecting', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    // The server is down: every attempt fails to connect.
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('Failed to fetch');
      }),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('waits 2, 4, 8, 16 and 30 s, then gives up with the attempt count', async () => {
    const { events, errors } = connectRecording('/api/agent/sessions/events', { enableReconnect: true });
    await vi.advanceTimersByTimeAsync(0);
    const delays: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      const last = events.at(-1) as StreamEvent<{ delay: number; attempt: number; maxAttempts: number }>;
      expect(last.type).toBe('reconnecting');
      expect(last.data?.attempt).toBe(i + 1);
      expect(last.data?.maxAttempts).toBe(5);
      delays.push(last.data!.delay);
      await vi.advanceTimersByTimeAsync(last.data!.delay);
    }
    expect(delays).toEqual([2000, 4000, 8000, 16000, 30000]);
    expect(errors).toEqual(['SSE 重连失败，已尝试 5 次']);
    expect(fetch).toHaveBeenCalledTimes(6);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).toHaveBeenCalledTimes(6);
  });

  it('cancels a pending attempt on disconnect and stays silent', async () => {
    const { client, events, errors } = connectRecording('/s', { enableReconnect: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toHaveLength(1);
    client.disconnect();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(events).toHaveLength(1);
    expect(errors).toEqual([]);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('reports the first failure of a stream without reconnecting', async () => {
    const { errors } = connectRecording('/s');
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual(['Failed to fetch']);
  });

  it.each([
    [
      new Response('x', { status: 503, statusText: 'Service Unavailable' }),
      'SSE connection failed: Service Unavailable',
    ],
    [new Response(null, { status: 200 }), 'No response body'],
  ])('fails to open on a bad answer', async (answer, message) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => answer),
    );
    const { errors } = connectRecording('/s');
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual([message]);
  });
});
