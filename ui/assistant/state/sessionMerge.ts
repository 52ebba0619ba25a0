import { chooseSteps, mergeTraces } from '../trace/richness';
import { stripPartialNote } from '../trace/summary';
import type { ExecutionTrace, TraceStep } from '../trace/types';
import type { Conversation, ConversationMessage } from './conversationStore';

// Pairing the messages of a full session read with what the page already shows, and keeping
// the detail of only a few conversations in memory.

const RUN_OUTPUT_FIELDS = [
  'executionTrace',
  'executionSteps',
  'executionSummary',
  'toolCalls',
  'queryResult',
  'chartConfig',
  'structuredResults',
  'currentThought',
  'thinkingContent',
  'taskStatus',
  'agentRunMode',
  'agentRunState',
  'planApprovalStatus',
  'checklist',
  'pendingClarification',
] as const;

export const MATCH_THRESHOLD = 70;

// The title of a conversation nobody has named yet (kept in step with the store's).
const NEW_TITLE = '新对话';

function comparable(text: unknown): string {
  if (typeof text !== 'string') return '';
  return stripPartialNote(text).replace(/\s+/g, ' ').trim();
}

export function isStatusPlaceholder(m: ConversationMessage): boolean {
  return m.role === 'assistant' && /^server-.+-status$/.test(m.id);
}

function hasRunOutput(m: ConversationMessage): boolean {
  return RUN_OUTPUT_FIELDS.some((k) => m[k] !== undefined && m[k] !== null && m[k] !== '');
}

function assistants(list: readonly ConversationMessage[]): ConversationMessage[] {
  return list.filter((m) => m.role === 'assistant' && !isStatusPlaceholder(m));
}

/**
 * How well a local assistant message stands for a server one; candidates without run output
 * score nothing (they cannot be the run's message).
 */
export function messageMatchScore(
  local: ConversationMessage,
  localList: readonly ConversationMessage[],
  server: ConversationMessage,
  serverList: readonly ConversationMessage[],
): number {
  if (!hasRunOutput(local)) return 0;
  const a = comparable(local.content);
  const b = comparable(server.content);
  const localAssistants = assistants(localList);
  const serverAssistants = assistants(serverList);
  const li = localAssistants.indexOf(local);
  const si = serverAssistants.indexOf(server);
  let score = 0;
  if (a !== '' && a === b) score += 60;
  if (b !== '' && comparable(local.executionSummary) === b) score += 30;
  if (local.timestamp === server.timestamp) score += 40;
  if (localAssistants.length === serverAssistants.length && li >= 0 && li === si) score += 30;
  if (li >= 0 && si >= 0 && localAssistants.length - li === serverAssistants.length - si) score += 20;
  if (li === localAssistants.length - 1 && si === serverAssistants.length - 1) score += 10;
  return score;
}

function asTrace(value: unknown): ExecutionTrace | undefined {
  return typeof value === 'object' && value !== null && Array.isArray((value as ExecutionTrace).steps)
    ? (value as ExecutionTrace)
    : undefined;
}

function asSteps(value: unknown): TraceStep[] | undefined {
  return Array.isArray(value) ? (value as TraceStep[]) : undefined;
}

/**
 * The server's message with every field it lacks taken from the local one; the step list is the
 * richer of both and the trace the one the trace merge picks, completed from the other.
 */
function fillFrom(server: ConversationMessage, local: ConversationMessage): ConversationMessage {
  const out: ConversationMessage = { ...server };
  for (const [k, v] of Object.entries(local)) {
    if (k === 'id') continue;
    const mine = out[k];
    if (mine === undefined || mine === null || mine === '') out[k] = v;
  }
  const steps = chooseSteps(asSteps(server.executionSteps), asSteps(local.executionSteps));
  if (steps !== undefined) out.executionSteps = steps;
  const trace = mergeTraces(asTrace(server.executionTrace), asTrace(local.executionTrace));
  if (trace !== undefined) out.executionTrace = trace;
  return out;
}

/**
 * The messages after a full read: server messages take their local counterpart's fields where
 * they lack them (same id, else the best-scoring local assistant message of at least 70). A
 * merge that would show fewer messages than before keeps the local list.
 */
export function mergeDetailMessages(
  local: readonly ConversationMessage[],
  server: readonly ConversationMessage[],
): ConversationMessage[] {
  const paired = new Set<string>();
  const merged = server.map((m) => {
    const same = local.find((l) => l.id === m.id);
    if (same) {
      paired.add(same.id);
      return fillFrom(m, same);
    }
    if (m.role !== 'assistant' || isStatusPlaceholder(m)) return m;
    let best: ConversationMessage | undefined;
    let bestScore = -1;
    for (const l of local) {
      if (l.role !== 'assistant' || isStatusPlaceholder(l) || paired.has(l.id)) continue;
      const score = messageMatchScore(l, local, m, server);
      if (score > bestScore) {
        best = l;
        bestScore = score;
      }
    }
    if (!best || bestScore < MATCH_THRESHOLD) return m;
    paired.add(best.id);
    // The local id stays: the run's live state points at it.
    return { ...fillFrom(m, best), id: best.id };
  });
  const count = (list: readonly ConversationMessage[]) => list.filter((x) => !isStatusPlaceholder(x)).length;
  return count(merged) < count(local) ? [...local] : merged;
}

/** How much of a session a read brought: its own `detailStatus`, where anything unknown is full. */
export type DetailLevel = 'index' | 'partial' | 'full';

export function detailLevel(value: unknown): DetailLevel {
  return value === 'index' || value === 'partial' ? value : 'full';
}

function countShown(list: readonly ConversationMessage[]): number {
  return list.filter((m) => !isStatusPlaceholder(m)).length;
}

/**
 * A session read merged into the conversation that shows it. A full read pairs and fills the
 * messages. A partial read holds only part of the session: it pairs and fills the same way when
 * it brings at least as many messages as the page shows, and otherwise leaves the messages as
 * they are; nor does it take away a run view the page holds when it brings none. An index-level
 * read changes no messages and keeps the detail the page holds. Every read keeps a title the
 * user gave and the draft.
 */
export function mergeSessionDetail(
  conv: Conversation,
  server: readonly ConversationMessage[],
  level: DetailLevel,
  executionView?: Record<string, unknown>,
  serverTitle?: string,
): Conversation {
  const local = conv.messages;
  let messages: ConversationMessage[];
  if (level === 'index' || (level === 'partial' && countShown(server) < countShown(local)))
    messages = [...local];
  else messages = mergeDetailMessages(local, server);
  const before = conv.serverSessionSnapshot ?? {};
  const held = before.detailStatus === 'full' || before.detailStatus === 'partial';
  const snapshot: Record<string, unknown> = { ...before };
  if (level === 'index') {
    snapshot.detailStatus = held ? before.detailStatus : 'index';
  } else {
    snapshot.detailStatus = level;
    if (executionView !== undefined) snapshot.executionView = executionView;
    else if (level === 'full') delete snapshot.executionView;
  }
  // Until the user's first message names it, the conversation takes the session's title.
  const title = conv.title === NEW_TITLE && serverTitle ? serverTitle : conv.title;
  const same =
    title === conv.title &&
    messages.length === local.length &&
    messages.every((m, i) => m === local[i]) &&
    snapshot.detailStatus === before.detailStatus &&
    snapshot.executionView === before.executionView;
  if (same) return conv;
  return { ...conv, title, messages, serverSessionSnapshot: snapshot };
}

export const DETAIL_LIMIT = 10;

function holdsDetail(c: Conversation): boolean {
  const status = c.serverSessionSnapshot?.detailStatus;
  return c.source !== 'local' && (status === 'full' || status === 'partial');
}

function waitsForUser(c: Conversation): boolean {
  const snap = c.serverSessionSnapshot ?? {};
  const ids = snap.pendingConfirmationIds;
  return !!snap.pendingClarification || (Array.isArray(ids) && ids.length > 0);
}

/**
 * Past ten server conversations in detail, the unprotected ones drop back to index level:
 * their assistant messages lose traces and steps. The active one, running ones, those waiting
 * for the user and the last ten that were active keep theirs.
 */
export function reduceDetail(
  list: readonly Conversation[],
  activeId: string | null,
  recentlyActive: readonly string[],
): Conversation[] {
  const detailed = list.filter(holdsDetail);
  if (detailed.length <= DETAIL_LIMIT) return [...list];
  const recent = new Set(recentlyActive.slice(-DETAIL_LIMIT));
  const isProtected = (c: Conversation) =>
    c.id === activeId || c.status === 'running' || waitsForUser(c) || recent.has(c.id);
  let reduced = 0;
  const out = list.map((c) => {
    if (!holdsDetail(c) || isProtected(c)) return c;
    reduced += 1;
    const snapshot: Record<string, unknown> = { ...c.serverSessionSnapshot, detailStatus: 'index' };
    delete snapshot.executionView;
    return {
      ...c,
      serverSessionSnapshot: snapshot,
      messages: c.messages.map((m) => {
        if (m.role !== 'assistant') return m;
        const copy = { ...m };
        delete copy.executionTrace;
        delete copy.executionSteps;
        return copy;
      }),
    };
  });
  if (reduced > 0) console.debug(`Conversation detail reduced: ${detailed.length} held, ${reduced} dropped`);
  return out;
}

/** Other conversations whose run waits for the user (a confirmation or a clarification). */
export function pendingConversations(
  list: readonly Conversation[],
  activeId: string | null,
  runWaits: (id: string) => boolean,
): Conversation[] {
  return list.filter((c) => c.id !== activeId && c.mode === 'agent' && (runWaits(c.id) || waitsForUser(c)));
}
