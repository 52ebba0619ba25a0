import { translate } from '../../i18n';
import type { ChatMessage } from '../../api/chatCompletion';
import { readConnectionSettings } from '../api/aiSettings';
import { extractSqlBlock, streamAnswer } from '../chat/answer';
import {
  activeConversation,
  useConversationStore,
  type ConversationMessage,
  type ConversationMode,
} from './conversationStore';
import { newMessageId } from './ids';
import { coded } from './messageText';

/** What the workbench knows that the model should hear about. */
export interface SendContext {
  mode: ConversationMode;
  /** The active editor file's SQL text. */
  editorSql: string;
  /** Table names of the current connection's catalog. */
  tableNames: readonly string[];
  selectedDomains?: readonly string[];
}

/**
 * Agent runs plug in here; until one is registered the panel offers chat mode only. The driver
 * gets the goal, the conversation, its placeholder message and the abort signal.
 */
export interface AgentDriver {
  startRun: (args: {
    goal: string;
    conversationId: string;
    assistantMessageId: string;
    signal: AbortSignal;
    selectedDomains: readonly string[];
  }) => Promise<void>;
  interrupt?: (conversationId: string) => Promise<void>;
}

let agentDriver: AgentDriver | null = null;

export function setAgentDriver(driver: AgentDriver | null): void {
  agentDriver = driver;
}

export function hasAgentDriver(): boolean {
  return agentDriver !== null;
}

/** One request in flight per conversation. */
const inFlight = new Map<string, AbortController>();

const CONTEXT_MESSAGES = 10;
/** Characters after which a streamed answer is redrawn a few times a second, not every frame. */
const LONG_ANSWER = 32_000;

function message(role: 'user' | 'assistant', content: string, suffix = ''): ConversationMessage {
  return { id: newMessageId(suffix), role, content, timestamp: Date.now() };
}

/** The system message of a chat: who the assistant is, the editor's SQL and the known tables. */
export function systemPrompt(editorSql: string, tableNames: readonly string[]): string {
  // The model answers in the language the workbench speaks.
  let text = `${translate('chatPrompt.role')}\n\n`;
  if (editorSql.trim()) text += `${translate('chatPrompt.currentSql')}\n\`\`\`sql\n${editorSql}\n\`\`\`\n\n`;
  if (tableNames.length) text += `${translate('chatPrompt.tables', { tables: tableNames.join(', ') })}\n\n`;
  text += translate('chatPrompt.answerRules');
  return text;
}

/** The request: the system message, the last ten messages before this one, then the new question. */
export function chatRequestMessages(
  history: readonly ConversationMessage[],
  text: string,
  editorSql: string,
  tableNames: readonly string[],
): ChatMessage[] {
  return [
    { role: 'system', content: systemPrompt(editorSql, tableNames) },
    ...history.slice(-CONTEXT_MESSAGES).map((m) => ({ role: m.role, content: m.content })),
    { role: 'user', content: text },
  ];
}

function errorMessage(error: unknown, fallback: string): string {
  const m = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return m || fallback;
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException
    ? error.name === 'AbortError'
    : error instanceof Error && error.name === 'AbortError';
}

function patchMessage(
  convId: string,
  messageId: string,
  fn: (m: ConversationMessage) => ConversationMessage,
) {
  useConversationStore
    .getState()
    .updateMessages(convId, (list) => list.map((m) => (m.id === messageId ? fn(m) : m)));
}

/** True while the conversation waits for an answer. */
export function isBusy(convId: string | null | undefined): boolean {
  if (!convId) return false;
  return useConversationStore.getState().conversations.find((c) => c.id === convId)?.status === 'running';
}

/**
 * Sends a new message in the active conversation (one is made when none is active). Blank text
 * and a conversation that is still answering are ignored.
 */
export async function sendNewMessage(rawText: string, context: SendContext): Promise<void> {
  const text = rawText.trim();
  if (!text) return;
  const store = useConversationStore.getState();
  const current = activeConversation(store);
  if (current && current.status === 'running') return;
  if (current) inFlight.get(current.id)?.abort();

  const settings = await readConnectionSettings();
  const ensureConversation = (): string => {
    const active = activeConversation(useConversationStore.getState());
    if (active) return active.id;
    return useConversationStore
      .getState()
      .createNewConversation(
        context.mode,
        context.mode === 'agent' ? [...(context.selectedDomains ?? [])] : undefined,
      );
  };
  const clearDraft = (id: string) => {
    useConversationStore.getState().updateDraftInput(id, '');
    useConversationStore.getState().clearUnboundDraft();
  };

  if (!settings) {
    const id = ensureConversation();
    clearDraft(id);
    useConversationStore
      .getState()
      .updateMessages(id, (list) => [
        ...list,
        message('user', text),
        { ...message('assistant', '', '-ai'), ...coded({ key: 'assistant.configHint' }) },
      ]);
    return;
  }

  const convId = ensureConversation();
  clearDraft(convId);
  const s = useConversationStore.getState();
  if (context.mode === 'chat') s.updateTitle(convId, text);
  const history = s.conversations.find((c) => c.id === convId)?.messages ?? [];
  const user = message('user', text);
  const placeholder = message('assistant', '', '-ai');
  s.updateStatus(convId, 'running');
  s.updateMessages(convId, (list) => [...list, user, placeholder]);

  const controller = new AbortController();
  inFlight.set(convId, controller);
  try {
    if (context.mode === 'agent' && agentDriver) {
      try {
        await agentDriver.startRun({
          goal: text,
          conversationId: convId,
          assistantMessageId: placeholder.id,
          signal: controller.signal,
          selectedDomains: context.selectedDomains ?? [],
        });
      } catch (error) {
        // The run's own error line, worded when shown like the run's other texts.
        const message = errorMessage(error, '') || { key: 'assistant.agentFailed' };
        patchMessage(convId, placeholder.id, (m) => ({
          ...m,
          ...coded({ key: 'agentRunText.error', values: { message } }),
        }));
        useConversationStore.getState().updateStatus(convId, 'error');
      }
      return;
    }
    await streamChat(convId, placeholder.id, history, text, settings.model, context, controller.signal);
  } finally {
    if (inFlight.get(convId) === controller) inFlight.delete(convId);
  }
}

async function streamChat(
  convId: string,
  messageId: string,
  history: readonly ConversationMessage[],
  text: string,
  model: string,
  context: SendContext,
  signal: AbortSignal,
): Promise<void> {
  const request = chatRequestMessages(history, text, context.editorSql, context.tableNames);
  // Pieces arrive faster than anyone reads; they are gathered and written once per frame.
  let pending = '';
  let scheduled = false;
  let received = 0;
  const flush = () => {
    scheduled = false;
    if (!pending || signal.aborted) return;
    const piece = pending;
    pending = '';
    patchMessage(convId, messageId, (m) => ({ ...m, content: m.content + piece }));
  };
  const schedule = globalThis.requestAnimationFrame ?? ((fn: () => void) => setTimeout(fn, 16));
  try {
    const answer = await streamAnswer(
      model,
      request,
      (piece) => {
        if (signal.aborted) return;
        pending += piece;
        received += piece.length;
        if (!scheduled) {
          scheduled = true;
          // Each write renders the whole answer again: long answers are written less often.
          if (received > LONG_ANSWER) setTimeout(flush, 250);
          else schedule(flush);
        }
      },
      signal,
    );
    flush();
    const sql = extractSqlBlock(answer);
    patchMessage(convId, messageId, (m) => ({
      ...m,
      content: answer,
      ...(sql !== undefined ? { sql } : {}),
    }));
  } catch (error) {
    const stopped = signal.aborted || isAbort(error);
    if (!stopped) flush();
    // The note is the page's own text after whatever part of the answer came: it keeps its code.
    const { content: note, contentText } = coded(
      stopped
        ? { key: 'assistant.stopped', prefix: '*', suffix: '*' }
        : {
            key: 'agentRunText.error',
            values: { message: errorMessage(error, '') || { key: 'assistant.requestFailed' } },
          },
    );
    patchMessage(convId, messageId, (m) => ({
      ...m,
      content: m.content ? `${m.content}\n\n${note}` : note,
      contentText,
    }));
  } finally {
    useConversationStore.getState().updateStatus(convId, 'idle');
  }
}

/** Stops the answer in flight; an answer that has no text yet says it was stopped. */
export async function stopActive(): Promise<void> {
  const store = useConversationStore.getState();
  const conv = activeConversation(store);
  if (!conv) return;
  inFlight.get(conv.id)?.abort();
  inFlight.delete(conv.id);
  if (conv.mode === 'agent' && agentDriver?.interrupt) {
    await agentDriver.interrupt(conv.id).catch((error: unknown) => console.warn('Interrupt failed:', error));
  }
  const s = useConversationStore.getState();
  s.updateStatus(conv.id, 'idle');
  s.updateMessages(conv.id, (list) => {
    const last = list[list.length - 1];
    if (!last || last.role !== 'assistant' || last.content !== '') return list;
    return [
      ...list.slice(0, -1),
      { ...last, ...coded({ key: 'assistant.stopped', prefix: '*', suffix: '*' }) },
    ];
  });
}

/** A result handed over for analysis, as the results panel gives it. */
export interface AnalysisInput {
  sql: string;
  columns: readonly { name: string; type?: string }[];
  rows: readonly Record<string, unknown>[];
  rowCount: number;
}

function cell(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** The question the assistant is asked about a result: its SQL, its shape and the first 10 rows. */
export function analysisPrompt(input: AnalysisInput): string {
  const columns = input.columns.map((c) => `${c.name}(${c.type ?? ''})`).join(', ');
  const rows = input.rows
    .slice(0, 10)
    .map((row) => input.columns.map((c) => `${c.name}=${cell(row[c.name])}`).join(', '))
    .join('\n');
  return (
    `${translate('chatPrompt.analyse')}\n\n` +
    `${translate('chatPrompt.sqlHeading')}\n\`\`\`sql\n${input.sql}\n\`\`\`\n\n` +
    `${translate('chatPrompt.shape', { rows: input.rowCount, columns })}\n\n` +
    `${translate('chatPrompt.sampleHeading')}\n${rows}`
  );
}

/** Deletes a local conversation, stopping whatever it was doing. */
export function deleteLocalConversation(id: string): void {
  inFlight.get(id)?.abort();
  inFlight.delete(id);
  useConversationStore.getState().deleteConversation(id);
}
