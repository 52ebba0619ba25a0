import { apiBaseUrl } from './base';
import { EventLineSplitter, isAbortError, MAX_EVENT_LINE_CHARS } from './eventStream';

/** One callback per event type the consumer handles, keyed by the event's `type`. */
export type EnhanceHandlers = Record<string, ((data: unknown) => void) | undefined>;

export interface EnhanceStreamHandle {
  disconnect: () => void;
}

/**
 * Reads the enhancement's event stream to its end (or until `stopped`), calling the callback
 * named by each `data:` event's `type`. Lines are cut as the other event streams' are: a line
 * without an end holds at most `maxLineChars`, a longer one is dropped whole.
 */
export async function readSemanticEvents(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  callbacks: EnhanceHandlers,
  stopped: () => boolean = () => false,
  maxLineChars = MAX_EVENT_LINE_CHARS,
): Promise<void> {
  const decoder = new TextDecoder('utf-8');
  const handle = (line: string) => {
    if (!line.startsWith('data:')) return;
    const rest = line.slice(5).trim();
    if (!rest) return;
    try {
      const event = JSON.parse(rest) as { type?: unknown; data?: unknown };
      if (typeof event.type === 'string') callbacks[event.type]?.(event.data);
    } catch (error) {
      console.warn('[EnhanceStream] Failed to parse event:', rest, error);
    }
  };
  const lines = new EventLineSplitter(handle, maxLineChars, () =>
    console.warn(`[EnhanceStream] a line longer than ${maxLineChars} characters was skipped`),
  );
  while (!stopped()) {
    const { done, value } = await reader.read();
    if (value) lines.push(decoder.decode(value, { stream: !done }));
    if (done) {
      lines.push(decoder.decode());
      lines.finish();
      break;
    }
  }
}

/**
 * Follows the semantic enhancement's progress. Each event's `type` selects the callback of the
 * same name (the consumer decides which types it handles); there is no synthetic end event.
 */
export function streamSemanticEnhancement(
  body: unknown,
  callbacks: EnhanceHandlers,
  onError?: (error: Error) => void,
): EnhanceStreamHandle {
  const controller = new AbortController();
  let stopped = false;
  void (async () => {
    try {
      const response = await fetch(`${apiBaseUrl()}/api/v1/semantic/build/enhance/stream`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      if (!response.ok) {
        onError?.(new Error(`HTTP ${response.status}: ${response.statusText}`));
        return;
      }
      if (!response.body) {
        onError?.(new Error('No response body'));
        return;
      }
      await readSemanticEvents(response.body.getReader(), callbacks, () => stopped);
    } catch (error) {
      if (isAbortError(error)) return;
      onError?.(error instanceof Error ? error : new Error(String(error)));
    }
  })();
  return {
    disconnect: () => {
      stopped = true;
      controller.abort();
    },
  };
}
