// Records of one agent run as the assistant shows it. JSON values coming from the server are
// kept as `JsonObject` until a rule reads a field from them.

import type { MessageText } from '../state/messageText';

export type JsonObject = Record<string, unknown>;

export type TraceStatus = 'planning' | 'executing' | 'paused' | 'completed' | 'error';
export type StepStatus = 'pending' | 'running' | 'completed' | 'error' | 'skipped' | 'blocked';
export type ToolCallStatus = 'running' | 'success' | 'error' | 'blocked' | 'pending';
export type DiagnosticSeverity = 'info' | 'warning' | 'error';

export interface DisplayPayload {
  type: string;
  payload: JsonObject;
}

export interface QueryFacts {
  instanceId?: string;
  logviewUrl?: string;
  connectionId?: string;
  queryStatus?: string;
  sql?: string;
  rowCount?: number;
  errorCode?: string;
  errorType?: string;
  errorMessage?: string;
  sqlFixSuggestion?: string;
}

export interface StepArtifact {
  id: string;
  tool: string;
  status: ToolCallStatus;
  summary?: string;
  display?: DisplayPayload;
  error?: string;
  meta?: QueryFacts;
}

export interface StepResult {
  success: boolean;
  summary?: string;
  error?: string;
  display?: DisplayPayload;
  guardBlocked?: boolean;
  guardType?: string;
  expectedPlanStepIndex?: number;
  expectedDescription?: string;
  blocked?: boolean;
  deferredRemediationAction?: string;
  deferredRemediationReason?: string;
  meta?: QueryFacts;
  artifacts?: StepArtifact[];
}

export interface TraceToolCall {
  id: string;
  tool: string;
  args: JsonObject;
  status: ToolCallStatus;
  stepIndex?: number;
  stepId?: string;
  timestamp: number;
  completedAt?: number;
  duration?: number;
  summary?: string;
  resultSummary?: string;
  rawResult?: unknown;
  resultMeta?: QueryFacts;
  error?: string;
  display?: DisplayPayload;
  sqlPreview?: string;
  targetLabel?: string;
}

export interface TraceStep {
  id: string;
  description: string;
  status: StepStatus;
  timestamp: number;
  duration?: number;
  tool?: string;
  args?: JsonObject;
  thought?: { reasoning?: string; nextAction?: string };
  thoughtSummary?: string;
  actionSummary?: string;
  observationSummary?: string;
  toolCallId?: string;
  toolCalls?: TraceToolCall[];
  meta?: { inflight?: boolean };
  result?: StepResult;
}

export interface TraceThought {
  id: string;
  content: string;
  reasoning?: string;
  nextAction?: string;
  phase: 'planning' | 'execution';
  timestamp: number;
  stepIndex?: number;
}

export interface Diagnostic {
  id: string;
  type: string;
  summary: string;
  severity: DiagnosticSeverity;
  timestamp: number;
  details?: JsonObject;
}

export interface TracePlanStep {
  id: string;
  description: string;
  tool?: string;
  status: string;
  checkId?: string;
  acceptanceCriteria?: unknown;
  outputs?: unknown;
}

export interface TracePlan {
  id?: string;
  goal?: string;
  status?: string;
  currentStepIndex?: number;
  templateMatch?: JsonObject;
  steps: TracePlanStep[];
}

export interface TaskType {
  value?: string;
  source?: string;
  routeCategory?: string;
  reason?: string;
  simpleQueryFastPath?: boolean;
  directSkillRoute?: boolean;
  directSkillName?: string;
  primaryIntent?: string;
  workflow?: string;
  confidence?: number;
  updatedAt?: number;
  [field: string]: unknown;
}

export interface ExecutionTrace {
  status: TraceStatus;
  plan?: TracePlan;
  taskType?: TaskType;
  diagnostics: Diagnostic[];
  thoughts: TraceThought[];
  toolCalls: TraceToolCall[];
  steps: TraceStep[];
  finalSummary?: string;
  planningNote?: string;
  /** What the page's own planning note says, worded when shown (a switch re-words it). */
  planningNoteText?: MessageText;
  startedAt?: number;
  lastUpdatedAt?: number;
  completedAt?: number;
  timings?: unknown;
  turnMetrics?: JsonObject[];
  provenance?: unknown;
}

export interface QueryResultPayload {
  columns: { name: string; type?: string }[];
  rows: JsonObject[];
  rowCount: number;
  logviewUrl?: string;
  sql?: string;
  connectionId?: string;
}

export interface ChartConfig {
  chartType: string;
  config: JsonObject;
  xAxis: string;
  yAxis: unknown[];
}

export function emptyTrace(status: TraceStatus = 'planning'): ExecutionTrace {
  return { status, diagnostics: [], thoughts: [], toolCalls: [], steps: [] };
}
