import { agentClient } from '../../api/agentClient';
import type { EventStreamClient, StreamEvent } from '../../api/eventStream';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { setAgentDriver } from '../state/chatActions';
import {
  useConversationStore,
  type Conversation,
  type ConversationMessage,
  type ConversationStatus,
  isNewConversationTitle,
  newConversationTitle,
} from '../state/conversationStore';
import { textWithNotes } from '../trace/diagnostics';
import { convertMessageTrace } from '../trace/serverView';
import { detailLevel, mergeSessionDetail, reduceDetail } from '../state/sessionMerge';
import { emptyTrace, type JsonObject } from '../trace/types';
import { newMessageId } from '../state/ids';
import {
  BUSY_STATES,
  TERMINAL_STATES,
  initialRun,
  reduceRunEvent,
  runFromSession,
  runOf,
  useAgentRunStore,
  type AgentRunState,
} from './runStore';
import { isObject as isObj } from '../trace/json';
import { isTextOf } from '../trace/wording';
import {
  codeFor,
  coded,
  wordMessageText,
  type MessageText,
  type MessageTextValue,
} from '../state/messageText';

/**
 * The run's error line. The message the server or the network wrote stays as it came; the page's
 * own fallbacks are codes, so the whole line follows a language switch.
 */
function errorText(message: MessageTextValue): MessageText {
  return { key: 'agentRunText.error', values: { message } };
}

/** A failure the page words itself, thrown where the texts of other failures are thrown. */
class CodedError extends Error {
  constructor(readonly text: MessageText) {
    super(wordMessageText(text));
    this.name = 'CodedError';
  }
}

/** An error's own message, else the page's fallback text. */
function messageOf(error: unknown, fallbackKey: string): MessageTextValue {
  if (error instanceof CodedError) return error.text;
  return error instanceof Error && error.message ? error.message : { key: fallbackKey };
}

const PROCESSING = 'agentRunText.processing';
const WAITING_STATES = new Set([
  'clarifying',
  'awaiting_plan_approval',
  'awaiting_tool_confirmation',
  'awaiting_acceptance',
  'paused',
  'paused_for_plan_edit',
]);

function str(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

/** The conversation's status while its run is in a state (waiting states are idle). */
export function conversationStatusOf(runState: string): ConversationStatus {
  if (runState === 'failed') return 'error';
  return BUSY_STATES.has(runState) || runState === 'clarifying' ? 'running' : 'idle';
}

function taskStatusOf(run: AgentRunState): ConversationMessage['taskStatus'] {
  if (run.runState === 'failed') return 'error';
  if (run.runState === 'completed' || run.runState === 'awaiting_acceptance') return 'completed';
  if (run.runState === 'paused' || run.runState === 'cancelled') return 'paused';
  return 'running';
}

const streams = new Map<string, EventStreamClient>();
/** Replan streams, kept apart from the run's own stream. */
const replans = new Map<string, EventStreamClient>();
/** Conversations whose run this page started: it follows them itself, from its own placeholder. */
const driving = new Set<string>();

function closeStream(convId: string): void {
  streams.get(convId)?.disconnect();
  streams.delete(convId);
}

/** Writes the run into its assistant message and the conversation's status. */
function mirror(convId: string, extra: Partial<ConversationMessage> = {}): void {
  const run = runOf(convId);
  const messageId = run.assistantMessageId;
  const store = useConversationStore.getState();
  store.updateStatus(convId, conversationStatusOf(run.runState));
  if (!messageId) return;
  const trace = run.projection.trace;
  store.updateMessages(convId, (list) => {
    const has = list.some((m) => m.id === messageId);
    const base: ConversationMessage = has
      ? (list.find((m) => m.id === messageId) as ConversationMessage)
      : { id: messageId, role: 'assistant', content: '', timestamp: Date.now() };
    let content = base.content;
    if (run.clarification && run.runState === 'clarifying') content = run.clarification.question;
    else if (TERMINAL_STATES.has(run.runState) || run.runState === 'awaiting_acceptance')
      content = trace.finalSummary ?? run.projection.message.content ?? content;
    else if (run.projection.message.content) content = run.projection.message.content;
    else if (isTextOf(content, PROCESSING) && trace.steps.length > 0) content = '';
    const shown = run.projection.message;
    if (!TERMINAL_STATES.has(run.runState) && run.runState !== 'awaiting_acceptance')
      content = textWithNotes(content, shown.notes);
    const contentText = codeFor(content, base.contentText);
    const next: ConversationMessage = {
      ...base,
      content,
      contentText,
      ...(shown.queryResult ? { queryResult: shown.queryResult } : {}),
      ...(shown.chartConfig ? { chartConfig: shown.chartConfig } : {}),
      ...(shown.structuredResults ? { structuredResults: shown.structuredResults } : {}),
      ...(shown.executionSummary ? { executionSummary: shown.executionSummary } : {}),
      taskStatus: taskStatusOf(run),
      executionTrace: trace,
      agentRunState: run.runState,
      agentRunMode: run.mode,
      planApprovalStatus: run.planApprovalStatus,
      ephemeralAgentAck: false,
      ...extra,
    };
    if (next.contentText === undefined) delete next.contentText;
    return has ? list.map((m) => (m.id === messageId ? next : m)) : [...list, next];
  });
}

function onEvent(convId: string, event: StreamEvent): void {
  const now = Date.now();
  useAgentRunStore.getState().update(convId, (run) => {
    if (event.type === 'session_state' && isObj(event.data) && isObj(event.data.session))
      return runFromSession(run, event.data.session, convId);
    return reduceRunEvent(run, event.type, event.data, now);
  });
  if (event.type === 'error') {
    const error = isObj(event.data) ? str(event.data.error) : undefined;
    mirror(convId, coded(errorText(error ?? { key: 'agentRunText.unknownError' })));
    return;
  }
  mirror(convId);
  if (event.type === 'stream_closed') {
    streams.delete(convId);
    void refresh(convId);
  }
}

/** Follows a run's stream into the conversation; resolves when the stream ends. */
function follow(
  convId: string,
  open: (onEvent: (e: StreamEvent) => void, onError: (e: Error) => void) => EventStreamClient,
): Promise<void> {
  closeStream(convId);
  return new Promise((resolve) => {
    const client = open(
      (e) => {
        onEvent(convId, e);
        if (e.type === 'stream_closed' || e.type === 'error') resolve();
      },
      (error) => {
        onEvent(convId, { type: 'error', data: { error: error.message } });
        resolve();
      },
    );
    streams.set(convId, client);
  });
}

function execute(convId: string, goal?: string, selectedDomains: readonly string[] = []): Promise<void> {
  const run = runOf(convId);
  const sessionId = run.sessionId ?? convId;
  return follow(convId, (onE, onErr) =>
    agentClient.execute(
      {
        sessionId,
        ...(goal ? { goal } : {}),
        ...(goal && run.assistantMessageId ? { responseAnchorId: run.assistantMessageId } : {}),
        // The semantic packages the run reads (only with a goal: a resumed run keeps its own).
        ...(goal && selectedDomains.length ? { selectedDomains: [...selectedDomains] } : {}),
      },
      onE,
      onErr,
    ),
  );
}

/** Reads the session again and takes it as the truth (after a stream, and when opened). */
export async function refresh(convId: string): Promise<JsonObject | undefined> {
  try {
    const session = await agentClient.getSession<JsonObject>(runOf(convId).sessionId ?? convId);
    useAgentRunStore.getState().update(convId, (run) => runFromSession(run, session, convId));
    mirror(convId);
    return session;
  } catch (error) {
    console.warn('Reading the agent session failed:', error);
    return undefined;
  }
}

async function ensureSession(convId: string, goal: string): Promise<string> {
  const mapped = runOf(convId).sessionId;
  if (mapped) return mapped;
  const conv = useConversationStore.getState().conversations.find((c) => c.id === convId);
  if (conv?.source === 'server') return convId;
  const line = goal.split('\n').find((l) => l.trim()) ?? '';
  const collapsed = line.replace(/\s+/g, ' ').trim();
  const title = !collapsed
    ? newConversationTitle()
    : collapsed.length > 30
      ? `${collapsed.slice(0, 30)}...`
      : collapsed;
  const connectionId = useConnectionStore.getState().currentContext?.connectionId;
  try {
    await agentClient.createSession({
      type: 'agent',
      title,
      id: convId,
      ...(connectionId ? { connectionId } : {}),
    });
  } catch (error) {
    // The session may exist already (a second send before the index caught up).
    await agentClient.getSession(convId).catch(() => {
      throw error;
    });
  }
  return convId;
}

export async function startRun(args: {
  goal: string;
  conversationId: string;
  assistantMessageId: string;
  signal: AbortSignal;
  selectedDomains?: readonly string[];
}): Promise<void> {
  const convId = args.conversationId;
  driving.add(convId);
  const sessionId = await ensureSession(convId, args.goal);
  useConversationStore.getState().updateTitle(convId, args.goal);
  useAgentRunStore.getState().update(convId, () => ({
    ...initialRun(),
    sessionId,
    assistantMessageId: args.assistantMessageId,
    mode: 'plan',
    runState: 'planning',
    planApprovalStatus: 'draft',
    live: true,
  }));
  const processing = coded({ key: PROCESSING });
  mirror(convId, {
    ...processing,
    currentThought: processing.content,
    currentThoughtText: processing.contentText,
    ephemeralAgentAck: true,
  });
  args.signal.addEventListener('abort', () => closeStream(convId));
  await execute(convId, args.goal, args.selectedDomains);
}

/** Runs an action; a failure becomes an error message in the conversation and answers false. */
async function guarded(convId: string, fallbackKey: string, fn: () => Promise<void>): Promise<boolean> {
  try {
    await fn();
    return true;
  } catch (error) {
    useConversationStore.getState().updateMessages(convId, (list) => [
      ...list,
      {
        id: `msg-${Date.now()}-err`,
        role: 'assistant',
        ...coded(errorText(messageOf(error, fallbackKey))),
        timestamp: Date.now(),
      },
    ]);
    return false;
  }
}

function applyAnswer(convId: string, answer: unknown): void {
  if (isObj(answer) && isObj(answer.session)) {
    const session = answer.session;
    useAgentRunStore.getState().update(convId, (run) => runFromSession(run, session, convId));
  }
  mirror(convId);
}

export const agentActions = {
  approvePlan: (convId: string) =>
    guarded(convId, 'agentRunText.approveFailed', async () => {
      const sessionId = runOf(convId).sessionId ?? convId;
      await agentClient.approvePlan(sessionId);
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        mode: 'act',
        runState: 'executing',
        planApprovalStatus: 'approved',
      }));
      mirror(convId);
      // The run goes on in its stream; the card that asked is done once the answer is taken.
      void execute(convId);
    }),
  rejectPlan: (convId: string) =>
    guarded(convId, 'agentRunText.rejectFailed', async () => {
      applyAnswer(convId, await agentClient.rejectPlan(runOf(convId).sessionId ?? convId, ''));
    }),
  revisePlan: (convId: string, text: string) =>
    guarded(convId, 'agentRunText.reviseFailed', async () => {
      if (!text.trim()) return;
      addUserMessage(convId, coded({ key: 'agentRunText.reviseRequest', values: { text }, prefix: '📝 ' }));
      useConversationStore.getState().updateStatus(convId, 'running');
      applyAnswer(convId, await agentClient.revisePlan(runOf(convId).sessionId ?? convId, text));
    }),
  answerClarification: (convId: string, text: string) =>
    guarded(convId, 'agentRunText.clarifyFailed', async () => {
      const run = runOf(convId);
      if (!run.clarification) return;
      addUserMessage(convId, text);
      await agentClient.answerClarification(run.sessionId ?? convId, run.clarification.id, text);
      useAgentRunStore.getState().update(convId, (r) => ({
        ...r,
        clarification: null,
        mode: 'plan',
        runState: 'planning',
        planApprovalStatus: 'draft',
      }));
      mirror(convId);
      // The run goes on in its stream; the card that asked is done once the answer is taken.
      void execute(convId);
    }),
  confirm: async (convId: string, approved: boolean) => {
    const run = runOf(convId);
    const request = run.confirmation;
    if (!request) return;
    try {
      if (approved) await agentClient.approveConfirmation(request.sessionId || convId, request.id);
      else await agentClient.rejectConfirmation(request.sessionId || convId, request.id, '');
      const acceptance = request.type === 'acceptance_required';
      const tool: MessageTextValue = request.tool || { key: 'agentRunText.currentAction' };
      const note: MessageText = acceptance
        ? approved
          ? { key: 'agentRunText.accepted', prefix: '✅ ' }
          : { key: 'agentRunText.notAccepted', prefix: '📝 ' }
        : approved
          ? { key: 'agentRunText.approvedTool', values: { tool }, prefix: '✅ ' }
          : { key: 'agentRunText.rejectedTool', values: { tool }, prefix: '⏸️ ' };
      const { content, contentText } = coded(note);
      useConversationStore
        .getState()
        .updateMessages(convId, (list) =>
          list.map((m) =>
            m.id === run.assistantMessageId
              ? { ...m, confirmationNote: content, confirmationNoteText: contentText }
              : m,
          ),
        );
    } catch (error) {
      // The server says why the answer was refused; the card goes and the state is read again.
      console.warn('Answering the confirmation failed:', error);
      useConversationStore.getState().updateMessages(convId, (list) => [
        ...list,
        {
          id: `msg-${Date.now()}-err`,
          role: 'assistant',
          ...coded(errorText(messageOf(error, 'agentRunText.confirmFailed'))),
          timestamp: Date.now(),
        },
      ]);
      void refresh(convId);
    }
    // The run goes on as soon as the server has the answer: its next request (an acceptance,
    // say) may already be here and must stay.
    useAgentRunStore
      .getState()
      .update(convId, (r) => (r.confirmation?.id === request.id ? { ...r, confirmation: null } : r));
  },
  /** Rejects the result and asks for a new plan with the feedback as the reason. */
  rejectAcceptanceAndReplan: (convId: string, feedback: string) =>
    guarded(convId, 'agentRunText.replanFailed', async () => {
      if (!feedback.trim()) return;
      const sessionId = runOf(convId).sessionId ?? convId;
      addUserMessage(convId, feedback);
      await new Promise<void>((resolve, reject) => {
        let settled = false;
        const done = (error?: Error) => {
          if (settled) return;
          settled = true;
          replans.delete(convId);
          if (error) reject(error);
          else resolve();
        };
        replans.get(convId)?.disconnect();
        const handle = agentClient.replan(
          sessionId,
          { reason: feedback, feedbackPoints: [feedback] },
          (event) => {
            onEvent(convId, event);
            if (event.type === 'replan_result' || event.type === 'stream_closed' || event.type === 'error')
              done();
          },
          // The request itself failed: the result still waits for the user, who may try again.
          (error) => done(error),
        );
        replans.set(convId, handle);
      });
    }),
  /** Rejects the result and lets the same run go on with the feedback. */
  rejectAcceptanceAndContinue: (convId: string, feedback: string) =>
    guarded(convId, 'agentRunText.continueFailed', async () => {
      if (!feedback.trim()) return;
      const sessionId = runOf(convId).sessionId ?? convId;
      const answer = await agentClient.rejectAcceptanceAndContinue(sessionId, feedback, 'continue');
      addUserMessage(convId, feedback);
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        confirmation: null,
        mode: 'act',
        runState: 'executing',
        planApprovalStatus: run.planApprovalStatus === 'not_required' ? 'not_required' : 'approved',
      }));
      applyAnswer(convId, answer);
      // The run goes on in the stream that brought the request; after a reload nothing follows
      // it yet.
      if (!streams.has(convId))
        void follow(convId, (onE, onErr) => agentClient.subscribeRuntimeEvents(sessionId, onE, onErr));
    }),
  /**
   * Guidance for a running run: shown as a user message and handed to the run, which reads it
   * before its next decision. Failures only log: the run goes on without it.
   */
  guide: async (convId: string, text: string) => {
    if (!text.trim()) return;
    addUserMessage(convId, `💡 ${text}`);
    try {
      await agentClient.injectMessage(runOf(convId).sessionId ?? convId, text);
    } catch (error) {
      console.warn('Sending guidance to the run failed:', error);
    }
  },
  /** Continues a paused run with an instruction, in a new assistant message. */
  continueSession: async (convId: string, text: string) => {
    const store = useConversationStore.getState();
    const placeholderId = newMessageId('-ai');
    addUserMessage(convId, `📝 ${text}`);
    store.updateStatus(convId, 'running');
    appendRunningReply(convId, placeholderId);
    const patch = (text: MessageText) =>
      useConversationStore
        .getState()
        .updateMessages(convId, (list) =>
          list.map((m) => (m.id === placeholderId ? { ...m, ...coded(text) } : m)),
        );
    try {
      const sessionId = runOf(convId).sessionId;
      if (!sessionId) throw new CodedError({ key: 'agentRunText.noSession' });
      const answer = await agentClient.injectMessage<{ injected?: boolean }>(sessionId, text);
      if (!answer?.injected) {
        useAgentRunStore.getState().update(convId, (run) => ({
          ...run,
          runState: 'idle',
          assistantMessageId: placeholderId,
          projection: { ...run.projection, trace: { ...run.projection.trace, status: 'paused' } },
        }));
        patch({ key: 'agentRunText.noActiveRun' });
        useConversationStore.getState().updateStatus(convId, 'idle');
        return;
      }
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        assistantMessageId: placeholderId,
        mode: 'act',
        runState: 'executing',
        planApprovalStatus: 'approved',
        confirmation: null,
        clarification: null,
        live: true,
        projection: {
          ...run.projection,
          activeToolCalls: [],
          message: {},
          trace: {
            ...emptyTrace('executing'),
            ...planningNote(
              text.trim()
                ? { key: 'agentRunText.continueWith', values: { text } }
                : { key: 'agentRunText.continueCurrent' },
            ),
            ...(run.projection.trace.plan ? { plan: run.projection.trace.plan } : {}),
            startedAt: Date.now(),
          },
        },
      }));
      mirror(convId);
      void follow(convId, (onE, onErr) => agentClient.subscribeRuntimeEvents(sessionId, onE, onErr));
    } catch (error) {
      patch(errorText(messageOf(error, 'agentRunText.resumeFailed')));
      useConversationStore.getState().updateStatus(convId, 'error');
    }
  },
  stop: async (convId: string) => {
    closeStream(convId);
    try {
      applyAnswer(convId, await agentClient.interrupt(runOf(convId).sessionId ?? convId));
    } catch (error) {
      console.warn('Stopping the run failed:', error);
    }
  },
};

/** An empty assistant message that a run which goes on executing fills in. */
function appendRunningReply(convId: string, id: string): void {
  useConversationStore.getState().updateMessages(convId, (list) => [
    ...list,
    {
      id,
      role: 'assistant',
      content: '',
      timestamp: Date.now(),
      taskStatus: 'running',
      agentRunMode: 'act',
      agentRunState: 'executing',
      planApprovalStatus: 'approved',
    },
  ]);
}

/** A user message: the user's own text, or a frame the page words around it. */
function addUserMessage(convId: string, text: string | { content: string; contentText: MessageText }): void {
  useConversationStore.getState().updateMessages(convId, (list) => [
    ...list,
    {
      id: newMessageId(),
      role: 'user',
      ...(typeof text === 'string' ? { content: text } : text),
      timestamp: Date.now(),
    },
  ]);
}

/** A trace's note on what the run is doing, with its code (the trace words it when shown). */
function planningNote(text: MessageText): { planningNote: string; planningNoteText: MessageText } {
  const { content, contentText } = coded(text);
  return { planningNote: content, planningNoteText: contentText };
}

// ---------------------------------------------------------------------------------------------
// Server sessions in the conversation list

function statusOfSession(session: JsonObject): ConversationStatus {
  const runState = str(session.runState) ?? 'idle';
  const status = str(session.status);
  if (runState === 'failed' || status === 'failed' || status === 'error') return 'error';
  if (runState === 'completed' || runState === 'cancelled') return 'idle';
  return BUSY_STATES.has(runState) || WAITING_STATES.has(runState) ? 'running' : 'idle';
}

/** The id part a server message without an id of its own gets from its text. */
export function slug(content: string): string {
  return content
    .replace(/\s+/g, ' ')
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fa5]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 24);
}

/** A server session's messages as the conversation shows them. */
export function messagesOfSession(session: JsonObject): ConversationMessage[] {
  const id = str(session.id) ?? '';
  const out: ConversationMessage[] = [];
  const list = Array.isArray(session.messages) ? session.messages.filter(isObj) : [];
  list.forEach((m, i) => {
    const role = m.role === 'user' || m.role === 'assistant' ? m.role : undefined;
    const content = (str(m.content) ?? '').replace(
      /^\[(goal_updated|clarification|acceptance_rejected|confirmation_rejected|plan_rejected|plan_revision)\]\s+/i,
      '',
    );
    if (!role || !content.trim()) return;
    const ts = typeof m.timestamp === 'number' ? m.timestamp : Number(m.timestamp) || Date.now();
    const message: ConversationMessage = {
      id: str(m.id) || `server-${id}-${role}-${ts}-${slug(content) || `msg-${i}`}`,
      role,
      content,
      timestamp: ts,
    };
    // Runs before the current one keep their trace in their own message.
    if (role === 'assistant' && isObj(m.executionTrace)) {
      message.executionTrace = convertMessageTrace(m.executionTrace, m.taskType, ts);
      const status = str(m.executionTrace.status);
      message.taskStatus = status === 'error' ? 'error' : status === 'paused' ? 'paused' : 'completed';
    }
    out.push(message);
  });
  if (out.length === 0 && str(session.goal))
    out.push({
      id: `server-${id}-goal`,
      role: 'user',
      content: str(session.goal) ?? '',
      timestamp: Number(session.createdAt) || Date.now(),
    });
  return out;
}

function conversationOfSession(session: JsonObject): Conversation {
  const now = Date.now();
  return {
    id: str(session.id) ?? '',
    title: str(session.title) || str(session.goal) || 'Agent Session',
    messages: messagesOfSession(session),
    mode: session.type === 'chat' ? 'chat' : 'agent',
    status: statusOfSession(session),
    createdAt: Number(session.createdAt) || now,
    updatedAt: Number(session.updatedAt) || now,
    source: 'server',
    serverSessionSnapshot: {
      stateVersion: session.stateVersion,
      runState: session.runState,
      detailStatus: 'index',
      messageCount: session.messageCount,
      pendingClarification: session.pendingClarification ?? null,
      pendingConfirmationIds: Array.isArray(session.pendingConfirmationIds)
        ? session.pendingConfirmationIds
        : [],
    },
  };
}

/** Merges sessions into the list: new ones are added, known ones take the server's status. */
export function mergeSessions(list: Conversation[], sessions: JsonObject[]): Conversation[] {
  let next = list;
  for (const session of sessions) {
    if (session.type !== 'agent' || !str(session.id)) continue;
    const incoming = conversationOfSession(session);
    const at = next.findIndex((c) => c.id === incoming.id);
    if (at < 0) {
      next = [...next, incoming];
      continue;
    }
    const known = next[at];
    if (!known) continue;
    const merged: Conversation = {
      ...known,
      source: 'server',
      mode: 'agent',
      status: incoming.status,
      updatedAt: Math.max(known.updatedAt, incoming.updatedAt),
      title: isNewConversationTitle(known.title) ? incoming.title : known.title,
      messages: known.messages.length > 0 ? known.messages : incoming.messages,
      serverSessionSnapshot: {
        ...incoming.serverSessionSnapshot,
        // A conversation read in full keeps saying so until the memory limit drops it.
        detailStatus: known.serverSessionSnapshot?.detailStatus ?? 'index',
      },
    };
    if (JSON.stringify(merged) === JSON.stringify(known)) continue;
    next = next.map((c, i) => (i === at ? merged : c));
  }
  return next === list ? list : [...next].sort((a, b) => b.createdAt - a.createdAt);
}

let indexStream: EventStreamClient | null = null;

function mergeIntoStore(sessions: JsonObject[]): void {
  useConversationStore.getState().setConversations((list) => mergeSessions(list, sessions));
}

/** The server's agent sessions join the local chats, and stay in step through the index stream. */
export function startSessionSync(): void {
  if (indexStream) return;
  void agentClient
    .listSessions<JsonObject>()
    .then((sessions) => mergeIntoStore(sessions))
    .catch((error: unknown) => console.warn('Listing agent sessions failed:', error));
  indexStream = agentClient.subscribeSessionIndex((event) => {
    const data = isObj(event.data) ? event.data : {};
    if (event.type === 'session_snapshot' && Array.isArray(data.sessions))
      mergeIntoStore(data.sessions.filter(isObj));
    else if ((event.type === 'session_created' || event.type === 'session_updated') && isObj(data.session))
      mergeIntoStore([data.session]);
    else if (event.type === 'session_deleted' && str(data.sessionId)) {
      const id = str(data.sessionId);
      const s = useConversationStore.getState();
      s.setConversations((list) => list.filter((c) => !(c.id === id && c.source !== 'local')));
    }
  });
}

/**
 * Opening a server conversation (after a reload, or one started elsewhere) reads the session in
 * full and, while its run is live, follows the run's events.
 */
export async function attachConversation(convId: string): Promise<void> {
  const conv = useConversationStore.getState().conversations.find((c) => c.id === convId);
  if (
    !conv ||
    conv.mode !== 'agent' ||
    conv.source !== 'server' ||
    streams.has(convId) ||
    driving.has(convId)
  )
    return;
  const run = runOf(convId);
  if (run.live) return;
  useAgentRunStore.getState().update(convId, (r) => ({ ...r, sessionId: convId }));
  const session = await refresh(convId);
  if (!session) return;
  const messages = messagesOfSession(session);
  const anchor = [...messages].reverse().find((m) => m.role === 'assistant');
  const runState = str(session.runState) ?? 'idle';
  const active = runState !== 'idle' && !TERMINAL_STATES.has(runState);
  const anchorId = str(session.currentResponseAnchorId) || anchor?.id || `server-${convId}-anchor`;
  const level = detailLevel(session.detailStatus);
  const view = isObj(session.executionView) ? session.executionView : undefined;
  useConversationStore
    .getState()
    .setConversations((list) =>
      list.map((c) =>
        c.id === convId ? mergeSessionDetail(c, messages, level, view, str(session.title)) : c,
      ),
    );
  useAgentRunStore.getState().update(convId, (r) => ({ ...r, assistantMessageId: anchorId }));
  mirror(convId);
  if (active) void follow(convId, (onE, onErr) => agentClient.subscribeRuntimeEvents(convId, onE, onErr));
}

const recentlyActive: string[] = [];
let detailTimer: ReturnType<typeof setTimeout> | undefined;

/** Two seconds after another conversation becomes active, detail past the limit is let go. */
let watching = false;
function watchDetailLimit(): void {
  if (watching) return;
  watching = true;
  useConversationStore.subscribe((state, old) => {
    if (state.activeConvId === old.activeConvId) return;
    const id = state.activeConvId;
    if (id) {
      const at = recentlyActive.indexOf(id);
      if (at >= 0) recentlyActive.splice(at, 1);
      recentlyActive.push(id);
      if (recentlyActive.length > 10) recentlyActive.shift();
    }
    clearTimeout(detailTimer);
    detailTimer = setTimeout(() => {
      const s = useConversationStore.getState();
      const next = reduceDetail(s.conversations, s.activeConvId, recentlyActive);
      if (next.some((c, i) => c !== s.conversations[i])) s.setConversations(next);
    }, 2000);
  });
}

export function registerAgentDriver(): void {
  watchDetailLimit();
  setAgentDriver({
    startRun,
    interrupt: (convId) => agentActions.stop(convId),
  });
  startSessionSync();
}

/** What the run-control actions share with the driver: following a run and writing it out. */
export const runDriver = { follow, mirror, onEvent, applyAnswer, closeStream, replans, appendRunningReply };
