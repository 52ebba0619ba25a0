import { translate } from '../i18n';
import { withAccessToken } from './accessToken';
/** One event of a backend stream: the JSON's `type` (or `message`) and its `data`. */
export interface StreamEvent<D = unknown> {
  type: string;
  data?: D;
}

export type StreamEventHandler = (event: StreamEvent) => void;

const CLOSED_DELAY_MS = 50;

/** An abort by our own controller; fetch reports it as a DOMException, which is not always an Error. */
export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

const isAbort = isAbortError;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Parses one `data:` line into an event; other lines and unreadable JSON give nothing. */
export function parseDataLine(line: string, debug = false): StreamEvent | null {
  if (line.startsWith('event:') || !line.startsWith('data:')) return null;
  const text = line.slice(5).trim();
  try {
    const parsed: unknown = JSON.parse(text);
    const record = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
    const type = typeof record.type === 'string' && record.type ? record.type : 'message';
    const event: StreamEvent = { type };
    if ('data' in record) event.data = record.data;
    return event;
  } catch (error) {
    if (debug) console.warn('[SSE] unreadable event skipped:', text, error);
    return null;
  }
}

/**
 * The longest line a stream may carry, in UTF-16 code units (about 16 MiB of memory). A longer
 * line is dropped whole, and what arrives of it is not kept while waiting for its end.
 */
export const MAX_EVENT_LINE_CHARS = 8 * 1024 * 1024;

/**
 * Cuts decoded stream text into lines (ended by `\n`; a `\r` before it is dropped) as it
 * arrives, in pieces cut anywhere. Holds at most `maxLineChars` of an unfinished line.
 */
export class EventLineSplitter {
  private pending = '';
  private discarding = false;

  constructor(
    private readonly onLine: (line: string) => void,
    private readonly maxLineChars = MAX_EVENT_LINE_CHARS,
    private readonly onOverlong?: () => void,
  ) {}

  /** What is held of the unfinished line. */
  get pendingChars(): number {
    return this.pending.length;
  }

  push(text: string): void {
    let start = 0;
    for (let end = text.indexOf('\n'); end !== -1; end = text.indexOf('\n', start)) {
      const piece = text.slice(start, end);
      start = end + 1;
      if (this.discarding) {
        this.discarding = false;
        continue;
      }
      const line = this.pending + piece;
      this.pending = '';
      this.deliver(line);
    }
    if (this.discarding) return;
    const rest = text.slice(start);
    if (this.pending.length + rest.length > this.maxLineChars) {
      this.pending = '';
      this.discarding = true;
      this.onOverlong?.();
    } else {
      this.pending += rest;
    }
  }

  /** The end of the stream: a last line without its `\n` counts, without surrounding blanks. */
  finish(): void {
    const last = this.discarding ? '' : this.pending.trim();
    this.pending = '';
    this.discarding = false;
    if (last) this.deliver(last);
  }

  private deliver(line: string): void {
    if (line.length > this.maxLineChars) {
      this.onOverlong?.();
      return;
    }
    this.onLine(line.endsWith('\r') ? line.slice(0, -1) : line);
  }
}

/**
 * Reads a streamed body to its end and delivers its events. `stream_closed` follows 50 ms after
 * the end, on the page's timer, so it comes after every event a consumer is still handling.
 */
export async function readEventStream(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  onEvent: StreamEventHandler,
  onReadError?: (error: unknown) => void,
  onEnd?: () => void,
  debug = false,
  maxLineChars = MAX_EVENT_LINE_CHARS,
): Promise<void> {
  const decoder = new TextDecoder('utf-8');
  const lines = new EventLineSplitter(
    (line) => {
      const event = parseDataLine(line, debug);
      if (event) onEvent(event);
    },
    maxLineChars,
    () => {
      if (debug) console.warn(`[SSE] a line longer than ${maxLineChars} characters was skipped`);
    },
  );
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (value) lines.push(decoder.decode(value, { stream: !done }));
      if (done) {
        lines.push(decoder.decode());
        break;
      }
    }
    lines.finish();
    setTimeout(() => onEvent({ type: 'stream_closed', data: { timestamp: Date.now() } }), CLOSED_DELAY_MS);
    onEnd?.();
  } catch (error) {
    if (isAbort(error)) return;
    onReadError?.(error);
    onEvent({ type: 'error', data: { error: messageOf(error) } });
  }
}

export interface ConnectOptions {
  preferEventSource?: boolean;
  enableReconnect?: boolean;
  maxReconnectAttempts?: number;
  baseReconnectDelay?: number;
}

export type StreamErrorHandler = (error: Error) => void;

const MAX_RECONNECT_DELAY_MS = 30_000;

/**
 * One subscription to a backend stream, over the standard event source or a streamed request,
 * with optional reconnecting. A closed client is never reused: each subscription makes a new one.
 */
export class EventStreamClient {
  controller: AbortController | null = null;
  eventSource: EventSource | null = null;
  closed = false;
  reconnectAttempts = 0;
  reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  enableReconnect = false;
  maxReconnectAttempts = 5;
  baseReconnectDelay = 1000;
  private url = '';
  private onEvent: StreamEventHandler = () => {};
  private onError: StreamErrorHandler | undefined;

  connect(
    url: string,
    onEvent: StreamEventHandler,
    onError?: StreamErrorHandler,
    options: ConnectOptions = {},
  ): void {
    this.closed = false;
    this.url = url;
    this.onEvent = onEvent;
    this.onError = onError;
    this.enableReconnect = options.enableReconnect ?? false;
    this.maxReconnectAttempts = options.maxReconnectAttempts ?? 5;
    this.baseReconnectDelay = options.baseReconnectDelay ?? 1000;
    this.reconnectAttempts = 0;
    this.open(options.preferEventSource === true);
  }

  disconnect(): void {
    this.closed = true;
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.controller?.abort();
    this.controller = null;
    this.eventSource?.close();
    this.eventSource = null;
  }

  setController(controller: AbortController): void {
    this.controller = controller;
  }

  private deliver = (event: StreamEvent): void => {
    // A finished read may still post its `stream_closed`; everything else stops at disconnect.
    if (this.closed && event.type !== 'stream_closed') return;
    this.onEvent(event);
  };

  private fail(error: Error): void {
    if (!this.closed) this.onError?.(error);
  }

  private open(preferEventSource: boolean): void {
    if (preferEventSource && typeof EventSource !== 'undefined') this.openEventSource();
    else void this.openStreamedRequest();
  }

  private openEventSource(): void {
    const source = new EventSource(withAccessToken(this.url));
    this.eventSource = source;
    source.onmessage = (message: MessageEvent<string>) => {
      if (this.closed || this.eventSource !== source) return;
      const event = parseDataLine(`data:${message.data}`);
      if (event) this.deliver(event);
    };
    source.onerror = () => {
      if (this.closed || this.eventSource !== source) return;
      source.close();
      this.eventSource = null;
      if (this.enableReconnect) this.attemptReconnect();
      else this.fail(new Error('SSE connection failed'));
    };
  }

  private async openStreamedRequest(): Promise<void> {
    const controller = new AbortController();
    this.controller = controller;
    try {
      const response = await fetch(this.url, {
        headers: { Accept: 'text/event-stream' },
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`SSE connection failed: ${response.statusText}`);
      if (!response.body) throw new Error('No response body');
      this.reconnectAttempts = 0;
      await readEventStream(response.body.getReader(), this.deliver, (error) => {
        if (this.enableReconnect && !this.closed) this.attemptReconnect();
        else this.fail(error instanceof Error ? error : new Error(messageOf(error)));
      });
    } catch (error) {
      if (isAbort(error)) return;
      if (this.enableReconnect && !this.closed) this.attemptReconnect();
      else this.fail(error instanceof Error ? error : new Error(messageOf(error)));
    }
  }

  private attemptReconnect(): void {
    if (this.closed || this.reconnectAttempts >= this.maxReconnectAttempts) {
      // The give-up report is the one message a closed client still owes its owner only when
      // it closed itself by running out of attempts.
      if (!this.closed)
        this.onError?.(new Error(translate('apiErrors.reconnectFailed', { count: this.reconnectAttempts })));
      this.closed = true;
      return;
    }
    this.reconnectAttempts += 1;
    const delay = Math.min(this.baseReconnectDelay * 2 ** this.reconnectAttempts, MAX_RECONNECT_DELAY_MS);
    this.deliver({
      type: 'reconnecting',
      data: { attempt: this.reconnectAttempts, maxAttempts: this.maxReconnectAttempts, delay },
    });
    console.info(
      `[SSE] Reconnecting in ${delay}ms (attempt ${this.reconnectAttempts}/${this.maxReconnectAttempts})`,
    );
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (this.closed) return;
      this.open(true);
    }, delay);
  }
}
