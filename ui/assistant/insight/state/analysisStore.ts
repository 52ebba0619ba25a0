import { create } from 'zustand';
import { knowledgeClient } from '../../../api/knowledgeClient';
import {
  initialReadState,
  nextAnalysisRead,
  readAnalysisSession,
  type AnalysisReadState,
  type SemanticFacts,
} from '../model/analysis';

const RETRY_MS = 5000;

interface AnalysisStoreState {
  reads: Record<string, AnalysisReadState>;
  patch: (conversationId: string, fn: (r: AnalysisReadState) => AnalysisReadState) => void;
}

/** `analysisSessionData` per conversation, with what has been tried to get it. */
export const useAnalysisStore = create<AnalysisStoreState>((set) => ({
  reads: {},
  patch: (id, fn) => set((s) => ({ reads: { ...s.reads, [id]: fn(s.reads[id] ?? initialReadState()) } })),
}));

function held(conversationId: string): AnalysisReadState {
  return useAnalysisStore.getState().reads[conversationId] ?? initialReadState();
}

/**
 * Makes the read the facts call for, if any. `sessionId` is the agent session of the
 * conversation (the by-conversation read names it). A failed read by id is tried once more
 * after five seconds, then the conversation's analysis is read instead.
 */
export async function syncAnalysis(
  conversationId: string,
  sessionId: string,
  facts: SemanticFacts | undefined,
): Promise<void> {
  const read = nextAnalysisRead(facts, held(conversationId));
  if (!read) return;
  const patch = useAnalysisStore.getState().patch;
  if (read.kind === 'byConversation') {
    patch(conversationId, (r) => ({ ...r, loading: true, conversationTried: true }));
    try {
      const data = readAnalysisSession(await knowledgeClient.getSessionAnalysis(sessionId));
      patch(conversationId, (r) => ({ ...r, loading: false, data: data ?? r.data }));
    } catch (error) {
      console.warn('Reading the analysis of the conversation failed:', error);
      patch(conversationId, (r) => ({ ...r, loading: false }));
    }
    return;
  }
  const again = held(conversationId).readId === read.id;
  patch(conversationId, (r) =>
    again
      ? { ...r, loading: true, endRead: true }
      : { ...r, loading: true, readId: read.id, failures: 0, endRead: false },
  );
  const attempt = async (): Promise<boolean> => {
    try {
      const data = readAnalysisSession(await knowledgeClient.getAnalysisSession(read.id));
      patch(conversationId, (r) => ({ ...r, data: data ?? r.data, failures: 0 }));
      return true;
    } catch (error) {
      console.warn('Reading the analysis session failed:', error);
      patch(conversationId, (r) => ({ ...r, failures: r.failures + 1 }));
      return false;
    }
  };
  if (!(await attempt())) {
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
    await attempt();
  }
  patch(conversationId, (r) => ({ ...r, loading: false }));
  // A second failure hands over to the conversation's analysis.
  if (held(conversationId).failures >= 2) await syncAnalysis(conversationId, sessionId, facts);
}

/** The analysis of the conversation's run, as far as it has been read. */
export function analysisSessionData(conversationId: string | null | undefined) {
  return conversationId ? (useAnalysisStore.getState().reads[conversationId]?.data ?? null) : null;
}
