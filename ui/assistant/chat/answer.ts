import { ChatApiError, streamChatCompletion, type ChatMessage } from '../../api/chatCompletion';
import { translate } from '../../i18n';

/** What one streamed chunk adds to the answer: text, nothing, or the service's error. */
export type ChunkPart = { text: string } | { error: string } | null;

/**
 * Reads one chunk of the streamed completion. Reasoning travels as content that starts with
 * "[reasoning]" and is no part of the answer. A chunk that carries an error (the relay sends one
 * when the service breaks off after the answer began) ends the answer with that message.
 */
export function chunkPart(chunk: unknown): ChunkPart {
  if (!chunk || typeof chunk !== 'object') return null;
  const c = chunk as { error?: unknown; choices?: unknown };
  if (c.error && typeof c.error === 'object') {
    const message = (c.error as { message?: unknown }).message;
    return { error: typeof message === 'string' && message ? message : String(JSON.stringify(c.error)) };
  }
  if (!Array.isArray(c.choices) || c.choices.length === 0) return null;
  const first = c.choices[0] as { delta?: { content?: unknown } } | null;
  const content = first?.delta?.content;
  if (typeof content !== 'string' || content === '' || content.startsWith('[reasoning]')) return null;
  return { text: content };
}

/**
 * The relay's own refusals (not configured, unreachable service, a URL it will not call) come as
 * the server's envelope; the message inside it is what the user needs, not the JSON around it.
 */
export function readableFailure(error: ChatApiError): string {
  if (!error.body.trimStart().startsWith('{')) return error.message;
  try {
    const body = JSON.parse(error.body) as { message?: unknown; error?: { message?: unknown } };
    const inner = typeof body.message === 'string' ? body.message : body.error?.message;
    return typeof inner === 'string' && inner
      ? translate('chatPrompt.apiError', { status: error.status, body: inner })
      : error.message;
  } catch {
    return error.message;
  }
}

/**
 * Streams an answer through the backend and hands each piece of text on as it arrives; resolves
 * with the whole text. Aborting the signal ends the stream (the fetch rejects with AbortError).
 */
export async function streamAnswer(
  model: string,
  messages: readonly ChatMessage[],
  onText: (piece: string) => void,
  signal?: AbortSignal,
): Promise<string> {
  let answer = '';
  try {
    for await (const chunk of streamChatCompletion(model, messages, signal)) {
      const part = chunkPart(chunk);
      if (!part) continue;
      if ('error' in part) throw new Error(part.error);
      answer += part.text;
      onText(part.text);
    }
  } catch (error) {
    if (error instanceof ChatApiError) {
      const readable = readableFailure(error);
      if (readable !== error.message) throw new Error(readable, { cause: error });
    }
    throw error;
  }
  return answer;
}

/**
 * The body of the first fenced block tagged sql: three backticks and `sql`, optional spaces and a
 * line break, then everything up to the next three backticks, trimmed.
 */
export function extractSqlBlock(text: string): string | undefined {
  const match = /```sql[ \t]*\r?\n([\s\S]*?)```/.exec(text);
  return match ? (match[1] ?? '').trim() : undefined;
}
