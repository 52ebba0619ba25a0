import { useLayoutStore } from '../../workbench/state/layoutStore';
import type { ResultColumn, ResultRow } from '../execution/executeSql';

/** What the assistant receives when the user asks it about a result or an error. */
export interface AnalysisRequest {
  sql: string;
  columns: ResultColumn[];
  rows: ResultRow[];
  rowCount: number;
}

type Analyzer = (request: AnalysisRequest) => void;

let analyzer: Analyzer | null = null;
let pending: AnalysisRequest | null = null;

/**
 * The assistant plugs in here. A request made before it was loaded waits, and is handed over
 * the moment it registers, so opening the panel for the first time loses nothing.
 */
export function setResultAnalyzer(next: Analyzer): () => void {
  analyzer = next;
  const waiting = pending;
  pending = null;
  if (waiting) next(waiting);
  return () => {
    if (analyzer === next) analyzer = null;
  };
}

/** The request still waiting for the assistant, if any (for tests and diagnostics). */
export function pendingAnalysis(): AnalysisRequest | null {
  return pending;
}

export function analyzeWithAI(request: AnalysisRequest): void {
  useLayoutStore.getState().setAiPanelOpen(true);
  if (analyzer) analyzer(request);
  else pending = request;
}
