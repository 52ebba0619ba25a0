import { create } from 'zustand';
import { newConversationId } from './ids';
import { translate, translateIn } from '../../i18n';

export type ConversationMode = 'chat' | 'agent';
export type ConversationStatus = 'idle' | 'running' | 'error';
export type ConversationSource = 'local' | 'server' | 'openclaw';

export interface ConversationMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  /** Chat mode: the first sql block of the answer. */
  sql?: string;
  taskStatus?: 'running' | 'paused' | 'completed' | 'error';
  /** Agent runs add their own fields (traces, steps, results); they are kept as they come. */
  [field: string]: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  messages: ConversationMessage[];
  mode: ConversationMode;
  status: ConversationStatus;
  createdAt: number;
  updatedAt: number;
  source: ConversationSource;
  selectedSemanticDomains?: string[];
  draftInput?: string;
  serverSessionSnapshot?: Record<string, unknown>;
}

/** A new conversation's title until its first message names it; worded in the language in use. */
export function newConversationTitle(): string {
  return translate('assistant.newConversation');
}

/** Titles outlive a language switch, so the placeholder is known in either language. */
export function isNewConversationTitle(title: string): boolean {
  return (['zh-CN', 'en-US'] as const).some(
    (locale) => translateIn(locale, 'assistant.newConversation') === title,
  );
}
export const CONVERSATIONS_KEY = 'dravik-ai-conversations';
export const ACTIVE_CONVERSATION_KEY = 'dravik-ai-active-conversation';
export const UNBOUND_DRAFT_KEY = 'dravik-ai-unbound-draft';

const MAX_STORED_CHATS = 30;
const MAX_STORED_MESSAGES = 100;
const FALLBACK_CHATS = 10;
const FALLBACK_MESSAGES = 50;

type Updater<T> = T | ((old: T) => T);

interface ConversationState {
  conversations: Conversation[];
  activeConvId: string | null;
  unboundDraft: string;
  setConversations: (next: Updater<Conversation[]>) => void;
  setActiveConvId: (id: string | null) => void;
  createNewConversation: (mode?: ConversationMode, selectedDomains?: string[]) => string;
  deleteConversation: (id: string) => void;
  updateMessages: (id: string, updater: (old: ConversationMessage[]) => ConversationMessage[]) => void;
  updateTitle: (id: string, text: string) => void;
  updateStatus: (id: string, status: ConversationStatus) => void;
  updateConversationMode: (id: string, mode: ConversationMode) => void;
  updateSemanticDomains: (id: string, ids: string[]) => void;
  updateDraftInput: (id: string, text: string) => void;
  getDraftInput: (id?: string | null) => string;
  setUnboundDraft: (text: string) => void;
  clearUnboundDraft: () => void;
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function isLocalChat(c: Conversation): boolean {
  return c.mode === 'chat' && c.source === 'local' && !c.serverSessionSnapshot;
}

/** Unreadable JSON loads as no chats; records that are not local chats are dropped. */
export function loadStoredChats(raw: string | null): Conversation[] {
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: Conversation[] = [];
  for (const item of parsed) {
    if (!item || typeof item !== 'object') continue;
    const r = item as Partial<Conversation>;
    if (typeof r.id !== 'string') continue;
    const c: Conversation = {
      id: r.id,
      title: typeof r.title === 'string' ? r.title : newConversationTitle(),
      messages: Array.isArray(r.messages) ? r.messages.filter((m) => m && typeof m === 'object') : [],
      mode: r.mode ?? 'chat',
      status: r.status === 'running' ? 'idle' : (r.status ?? 'idle'),
      createdAt: typeof r.createdAt === 'number' ? r.createdAt : 0,
      updatedAt: typeof r.updatedAt === 'number' ? r.updatedAt : 0,
      source: r.source ?? 'local',
      ...(typeof r.draftInput === 'string' ? { draftInput: r.draftInput } : {}),
      ...(r.serverSessionSnapshot ? { serverSessionSnapshot: r.serverSessionSnapshot } : {}),
    };
    if (isLocalChat(c)) out.push(c);
  }
  return out.sort((a, b) => b.createdAt - a.createdAt);
}

/** The chats worth keeping: the most recently updated, each with its latest messages. */
export function chatsToStore(all: readonly Conversation[], chats: number, messages: number): Conversation[] {
  return all
    .filter(isLocalChat)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, chats)
    .map((c) => ({ ...c, messages: c.messages.slice(-messages) }));
}

/** Writes the chats; a full storage gets a smaller set, and when even that fails nothing. */
export function persistChats(all: readonly Conversation[], store: Storage | undefined = storage()): void {
  if (!store) return;
  try {
    store.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify(chatsToStore(all, MAX_STORED_CHATS, MAX_STORED_MESSAGES)),
    );
    return;
  } catch {
    console.warn('The conversations do not fit in local storage; keeping fewer.');
  }
  try {
    store.setItem(CONVERSATIONS_KEY, JSON.stringify(chatsToStore(all, FALLBACK_CHATS, FALLBACK_MESSAGES)));
  } catch {
    console.warn('The conversations could not be stored.');
  }
}

function sameMessages(a: readonly ConversationMessage[], b: readonly ConversationMessage[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}

function initialState(): Pick<ConversationState, 'conversations' | 'activeConvId' | 'unboundDraft'> {
  const s = storage();
  const conversations = loadStoredChats(s?.getItem(CONVERSATIONS_KEY) ?? null);
  const active = s?.getItem(ACTIVE_CONVERSATION_KEY) ?? null;
  return {
    conversations,
    activeConvId: active,
    unboundDraft: s?.getItem(UNBOUND_DRAFT_KEY) ?? '',
  };
}

export const useConversationStore = create<ConversationState>((set, get) => {
  const change = (id: string, fn: (c: Conversation) => Conversation) =>
    set((s) => {
      let changed = false;
      const conversations = s.conversations.map((c) => {
        if (c.id !== id) return c;
        const next = fn(c);
        if (next !== c) changed = true;
        return next;
      });
      return changed ? { conversations } : {};
    });

  return {
    ...initialState(),

    setConversations: (next) =>
      set((s) => ({ conversations: typeof next === 'function' ? next(s.conversations) : next })),

    setActiveConvId: (id) => set({ activeConvId: id }),

    createNewConversation: (mode = 'chat', selectedDomains) => {
      const now = Date.now();
      const conversation: Conversation = {
        id: newConversationId(mode),
        title: newConversationTitle(),
        messages: [],
        mode,
        status: 'idle',
        createdAt: now,
        updatedAt: now,
        source: 'local',
        ...(mode === 'agent' && selectedDomains?.length
          ? { selectedSemanticDomains: [...selectedDomains] }
          : {}),
      };
      set((s) => ({ conversations: [conversation, ...s.conversations], activeConvId: conversation.id }));
      return conversation.id;
    },

    deleteConversation: (id) =>
      set((s) => ({
        conversations: s.conversations.filter((c) => c.id !== id),
        activeConvId: s.activeConvId === id ? null : s.activeConvId,
      })),

    updateMessages: (id, updater) =>
      change(id, (c) => {
        const messages = updater(c.messages);
        if (sameMessages(messages, c.messages)) return c;
        if (messages.length < c.messages.length)
          console.warn('A conversation lost messages', {
            before: c.messages.map((m) => m.id),
            after: messages.map((m) => m.id),
          });
        return { ...c, messages, updatedAt: Date.now() };
      }),

    updateTitle: (id, text) =>
      change(id, (c) =>
        isNewConversationTitle(c.title) && text.trim() ? { ...c, title: text.trim().slice(0, 15) } : c,
      ),

    updateStatus: (id, status) => change(id, (c) => (c.status === status ? c : { ...c, status })),

    updateConversationMode: (id, mode) => change(id, (c) => (c.mode === mode ? c : { ...c, mode })),

    updateSemanticDomains: (id, ids) =>
      change(id, (c) => {
        const old = c.selectedSemanticDomains ?? [];
        if (old.length === ids.length && old.every((v, i) => v === ids[i])) return c;
        return { ...c, selectedSemanticDomains: [...ids] };
      }),

    updateDraftInput: (id, text) =>
      change(id, (c) => (c.draftInput === text ? c : { ...c, draftInput: text })),

    getDraftInput: (id) => {
      if (!id) return get().unboundDraft;
      return get().conversations.find((c) => c.id === id)?.draftInput ?? '';
    },

    setUnboundDraft: (text) => set({ unboundDraft: text }),
    clearUnboundDraft: () => set({ unboundDraft: '' }),
  };
});

/** Writes pending chat changes now (tests, and before the page unloads). */
export { flushChats };

export function activeConversation(
  s: Pick<ConversationState, 'conversations' | 'activeConvId'>,
): Conversation | undefined {
  return s.activeConvId ? s.conversations.find((c) => c.id === s.activeConvId) : undefined;
}

// A streamed answer changes the list many times a second: the chats are written a moment after
// the changes stop (and when the page goes away), the small keys at once.
let persistTimer: ReturnType<typeof setTimeout> | undefined;
function flushChats(): void {
  if (persistTimer === undefined) return;
  clearTimeout(persistTimer);
  persistTimer = undefined;
  persistChats(useConversationStore.getState().conversations);
}
globalThis.addEventListener?.('pagehide', flushChats);

useConversationStore.subscribe((s, old) => {
  const store = storage();
  if (!store) return;
  if (s.conversations !== old.conversations && persistTimer === undefined)
    persistTimer = setTimeout(() => {
      persistTimer = undefined;
      persistChats(useConversationStore.getState().conversations);
    }, 300);
  try {
    if (s.activeConvId !== old.activeConvId) {
      if (s.activeConvId) store.setItem(ACTIVE_CONVERSATION_KEY, s.activeConvId);
      else store.removeItem(ACTIVE_CONVERSATION_KEY);
    }
    if (s.unboundDraft !== old.unboundDraft) {
      if (s.unboundDraft) store.setItem(UNBOUND_DRAFT_KEY, s.unboundDraft);
      else store.removeItem(UNBOUND_DRAFT_KEY);
    }
  } catch {
    // Storage full or disabled: the active id and the draft last for this page only.
  }
});
