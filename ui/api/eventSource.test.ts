import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { subscribeInstanceLogs } from './client';
import { EventStreamClient, type StreamEvent } from './eventStream';
import { connectRecording } from './recordingStream';

/** A stand-in for the browser's event source that the test drives by hand. */
class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onmessage: ((e: MessageEvent<string>) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  closed = false;
  private listeners = new Map<string, ((e: Event) => void)[]>();
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(type: string, listener: (e: Event) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  close() {
    this.closed = true;
  }
  message(data: string) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
  named(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l(new MessageEvent(type, { data }));
  }
  fail() {
    this.onerror?.(new Event('error'));
  }
}

const last = () => FakeEventSource.instances.at(-1)!;

beforeEach(() => {
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('EventStreamClient over an event source', () => {
  it('delivers parsed messages and reports a failure when not reconnecting', () => {
    const { events, errors } = connectRecording('/api/agent/sessions/events', {
      preferEventSource: true,
    });
    last().message('{"type":"session_state","data":{"id":"s"}}');
    last().message('not json');
    last().message('{"data":1}');
    last().fail();
    expect(events).toEqual([
      { type: 'session_state', data: { id: 's' } },
      { type: 'message', data: 1 },
    ]);
    expect(errors).toEqual(['SSE connection failed']);
    expect(last().closed).toBe(true);
  });

  it('reopens a source the server ended, and stops listening to the old one', () => {
    vi.useFakeTimers();
    const events: StreamEvent[] = [];
    const client = new EventStreamClient();
    client.connect('/s', (e) => events.push(e), undefined, {
      preferEventSource: true,
      enableReconnect: true,
    });
    const first = last();
    first.fail();
    expect(events.at(-1)).toEqual({
      type: 'reconnecting',
      data: { attempt: 1, maxAttempts: 5, delay: 2000 },
    });
    vi.advanceTimersByTime(2000);
    expect(FakeEventSource.instances).toHaveLength(2);
    first.message('{"type":"stale"}');
    last().message('{"type":"fresh"}');
    expect(events.map((e) => e.type)).toEqual(['reconnecting', 'fresh']);
    client.disconnect();
    expect(last().closed).toBe(true);
    last().message('{"type":"late"}');
    expect(events.map((e) => e.type)).toEqual(['reconnecting', 'fresh']);
  });
});

describe('subscribeInstanceLogs', () => {
  it('passes the snapshot and each line, skips unreadable ones, and ends with the stream', () => {
    const snapshots: unknown[][] = [];
    const lines: unknown[] = [];
    const onError = vi.fn();
    const onEnd = vi.fn();
    subscribeInstanceLogs('inst/1', {
      onSnapshot: (l) => snapshots.push(l),
      onLine: (l) => lines.push(l),
      onError,
      onEnd,
    });
    expect(last().url).toBe('/api/v1/queries/inst%2F1/logs/stream');
    last().named('snapshot', '{"lines":[{"text":"a"}]}');
    last().named('snapshot', '{}');
    last().named('line', '{"text":"b"}');
    last().named('line', '{oops');
    // After the snapshot the server closing the stream means the job ended: no reconnect.
    last().fail();
    expect(snapshots).toEqual([[{ text: 'a' }], []]);
    expect(lines).toEqual([{ text: 'b' }]);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onError).not.toHaveBeenCalled();
    expect(last().closed).toBe(true);
  });

  it('reports a failure before any snapshot as an error and closes on request', () => {
    const onError = vi.fn();
    const onEnd = vi.fn();
    const sub = subscribeInstanceLogs('inst', { onError, onEnd });
    last().fail();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onEnd).not.toHaveBeenCalled();
    sub.close();
    expect(last().closed).toBe(true);
  });
});
