import { apiBaseUrl } from './base';
import { translate } from '../i18n';
import { EventLineSplitter, MAX_EVENT_LINE_CHARS } from './eventStream';

/** The relay refused the request: callers read the status and body, not the worded message. */
export class ChatApiError extends Error {
  readonly status: number;
  readonly body: string;

  constructor(status: number, body: string) {
    super(translate('chatPrompt.apiError', { status, body }));
    this.name = 'ChatApiError';
    this.status = status;
    this.body = body;
  }
}

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

/**
 * Streams a chat completion through the backend. Each yielded value is one parsed chunk of the
 * published streaming format; assembling them is the conversation's business.
 */
export async function* streamChatCompletion(
  model: string,
  messages: readonly ChatMessage[],
  signal?: AbortSignal,
): AsyncGenerator<unknown, void, void> {
  const response = await fetch(`${apiBaseUrl()}/api/v1/ai-chat/completions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model, messages, temperature: 0.7, stream: true }),
    ...(signal ? { signal } : {}),
  });
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    throw new ChatApiError(response.status, text);
  }
  if (!response.body) throw new Error(translate('chatPrompt.noStream'));
  yield* readChatCompletionChunks(response.body.getReader());
}

/**
 * Cuts a chat-completion body into its JSON chunks, skipping `[DONE]`, blanks and anything else.
 * Lines are cut as the event streams' are, so a line without an end holds at most `maxLineChars`
 * and a longer one is dropped whole.
 */
export async function* readChatCompletionChunks(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  maxLineChars = MAX_EVENT_LINE_CHARS,
): AsyncGenerator<unknown, void, void> {
  const decoder = new TextDecoder('utf-8');
  const parse = (line: string): unknown => {
    if (!line.startsWith('data: ')) return undefined;
    const text = line.slice(6).trim();
    if (!text || text === '[DONE]') return undefined;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return undefined;
    }
  };
  let ready: unknown[] = [];
  const lines = new EventLineSplitter((line) => {
    const chunk = parse(line);
    if (chunk !== undefined) ready.push(chunk);
  }, maxLineChars);
  for (;;) {
    const { done, value } = await reader.read();
    if (value) lines.push(decoder.decode(value, { stream: !done }));
    if (done) {
      lines.push(decoder.decode());
      lines.finish();
    }
    const batch = ready;
    ready = [];
    yield* batch;
    if (done) break;
  }
}
