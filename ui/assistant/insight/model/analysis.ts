/**
 * The semantic-analysis side of an agent run: the facts the run's execution view carries, the
 * analysis session the server keeps for runs over semantic packages, when to read it, and what
 * the status banner says.
 */

export const SEMANTIC_AGENT_PATH = 'semantic_agent_path';

export interface SemanticFacts {
  semanticEnabled?: boolean;
  semanticPath?: string;
  selectedDomains?: string[];
  matchedDomain?: string;
  matchedScenario?: string;
  analysisSessionId?: string;
  conclusionReady?: boolean;
  analysisCompleted?: boolean;
}

export interface AnalysisHypothesis {
  id: string;
  status: string;
  dimension: string;
  template: string;
}

export interface AnalysisSessionData {
  id: string;
  domains: { id: string; name: string }[];
  matchedDomain: string;
  matchedScenario: { id: string; name: string } | null;
  hypotheses: AnalysisHypothesis[];
  conclusion: { summary: string } | null;
  analysisCompleted: boolean;
  conclusionReady: boolean;
}

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

/** The semantic facts of an execution view; undefined when it carries none. */
export function readSemanticFacts(view: unknown): SemanticFacts | undefined {
  if (!isObj(view)) return undefined;
  const facts: SemanticFacts = {};
  if (typeof view.semanticEnabled === 'boolean') facts.semanticEnabled = view.semanticEnabled;
  if (str(view.semanticPath)) facts.semanticPath = str(view.semanticPath);
  if (Array.isArray(view.selectedDomains))
    facts.selectedDomains = view.selectedDomains.map(str).filter(Boolean);
  if (str(view.matchedDomain)) facts.matchedDomain = str(view.matchedDomain);
  const scenario = isObj(view.matchedScenario) ? view.matchedScenario.id : view.matchedScenario;
  if (str(scenario)) facts.matchedScenario = str(scenario);
  if (str(view.analysisSessionId)) facts.analysisSessionId = str(view.analysisSessionId);
  if (typeof view.conclusionReady === 'boolean') facts.conclusionReady = view.conclusionReady;
  if (typeof view.analysisCompleted === 'boolean') facts.analysisCompleted = view.analysisCompleted;
  return Object.keys(facts).length > 0 ? facts : undefined;
}

/** An analysis session as read; null for an answer that names none (`exists` false, or no id). */
export function readAnalysisSession(raw: unknown): AnalysisSessionData | null {
  if (!isObj(raw) || raw.exists === false || !str(raw.id)) return null;
  const scenario = isObj(raw.matchedScenario) ? raw.matchedScenario : null;
  const conclusion = isObj(raw.conclusion) ? raw.conclusion : null;
  return {
    id: str(raw.id),
    domains: (Array.isArray(raw.domains) ? raw.domains : [])
      .filter(isObj)
      .map((d) => ({ id: str(d.id), name: str(d.name) || str(d.id) })),
    matchedDomain: str(raw.matchedDomain),
    matchedScenario: scenario ? { id: str(scenario.id), name: str(scenario.name) || str(scenario.id) } : null,
    hypotheses: (Array.isArray(raw.hypotheses) ? raw.hypotheses : []).filter(isObj).map((h) => ({
      id: str(h.id),
      status: str(h.status),
      dimension: str(h.dimension),
      template: str(h.template),
    })),
    conclusion: conclusion && str(conclusion.summary) ? { summary: str(conclusion.summary) } : null,
    analysisCompleted: raw.analysisCompleted === true,
    conclusionReady: raw.conclusionReady === true,
  };
}

/** What has been read for one conversation so far. */
export interface AnalysisReadState {
  data: AnalysisSessionData | null;
  loading: boolean;
  /** The analysis session id last read (or being read) by id. */
  readId?: string;
  /** Set once the copy was read again because the run reported its end. */
  endRead?: boolean;
  /** Reads by id that failed for `readId`; the second gives way to the by-conversation read. */
  failures: number;
  conversationTried: boolean;
}

export const initialReadState = (): AnalysisReadState => ({
  data: null,
  loading: false,
  failures: 0,
  conversationTried: false,
});

export type AnalysisRead = { kind: 'byId'; id: string } | { kind: 'byConversation' } | null;

/**
 * The read to make now. With an analysis session id: read it once, and once more when the run
 * reports its end while the copy has no conclusion yet; after a failure and its one retry, fall
 * back to the conversation's analysis. Without an id: the conversation's analysis, once.
 */
export function nextAnalysisRead(facts: SemanticFacts | undefined, held: AnalysisReadState): AnalysisRead {
  if (held.loading) return null;
  const id = facts?.analysisSessionId;
  if (!id) return held.conversationTried ? null : { kind: 'byConversation' };
  if (held.readId !== id) return { kind: 'byId', id };
  if (held.failures >= 2) return held.conversationTried ? null : { kind: 'byConversation' };
  if (held.failures > 0) return null; // the retry is due after its pause
  const ended = facts.analysisCompleted === true || facts.conclusionReady === true;
  if (ended && !held.endRead && !held.data?.conclusion) return { kind: 'byId', id };
  return null;
}

export interface AnalysisBanner {
  kind: 'running' | 'ready' | 'completed';
  summary: string;
  domain: string;
  scenario: string;
  examined: number;
  hypotheses: number;
}

/** The banner of a run over semantic packages; null for any other run. */
export function analysisBanner(
  facts: SemanticFacts | undefined,
  data: AnalysisSessionData | null,
): AnalysisBanner | null {
  if (facts?.semanticPath !== SEMANTIC_AGENT_PATH) return null;
  const domainId = data?.matchedDomain || facts.matchedDomain || '';
  const domain = data?.domains.find((d) => d.id === domainId)?.name || domainId;
  const scenario = data?.matchedScenario?.name || facts.matchedScenario || '';
  const hypotheses = data?.hypotheses ?? [];
  const ready = facts.conclusionReady === true || data?.conclusionReady === true;
  const completed = facts.analysisCompleted === true || data?.analysisCompleted === true;
  return {
    kind: ready ? 'ready' : completed ? 'completed' : 'running',
    summary: ready ? (data?.conclusion?.summary ?? '') : '',
    domain,
    scenario,
    examined: hypotheses.filter((h) => h.status === 'examined').length,
    hypotheses: hypotheses.length,
  };
}
