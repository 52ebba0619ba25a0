import { apiBaseUrl } from './base';
import {
  EventStreamClient,
  isAbortError,
  readEventStream,
  type StreamErrorHandler,
  type StreamEventHandler,
} from './eventStream';
import { readAgentResponse } from './families';
import { encodePathSegment } from './http';

const BASE = '/api/agent';

function url(path: string): string {
  return `${apiBaseUrl()}${BASE}${path}`;
}

async function call<T>(
  method: 'GET' | 'POST' | 'DELETE',
  path: string,
  failureText: string,
  body?: unknown,
): Promise<T> {
  const init: RequestInit = { method };
  if (method === 'POST') {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body ?? {});
  }
  return readAgentResponse<T>(await fetch(url(path), init), failureText);
}

const sessionPath = (id: string, rest = '') => `/sessions/${encodePathSegment(id)}${rest}`;

export interface ExecuteRequest {
  sessionId: string;
  goal?: string;
  responseAnchorId?: string;
  selectedDomains?: string[];
}

export interface ReplanRequest {
  reason: string;
  feedbackPoints: string[];
}

const RECONNECTING = {
  preferEventSource: true,
  enableReconnect: true,
  maxReconnectAttempts: 5,
  baseReconnectDelay: 1000,
};

function subscribe(
  path: string,
  onEvent: StreamEventHandler,
  onError?: StreamErrorHandler,
): EventStreamClient {
  const client = new EventStreamClient();
  client.connect(url(path), onEvent, onError, RECONNECTING);
  return client;
}

/**
 * Sends a POST whose answer is an event stream. The returned client is only a handle: its
 * `disconnect` aborts the request.
 */
function postStream(
  path: string,
  body: unknown,
  failurePrefix: string,
  onEvent: StreamEventHandler,
  onError: (error: Error) => void,
  reportAbort: boolean,
): EventStreamClient {
  const handle = new EventStreamClient();
  const controller = new AbortController();
  handle.setController(controller);
  void (async () => {
    try {
      const response = await fetch(url(path), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      if (!response.ok) {
        onError(new Error(`${failurePrefix}: ${response.statusText}`));
        return;
      }
      if (!response.body) {
        onError(new Error('No response body'));
        return;
      }
      await readEventStream(response.body.getReader(), onEvent, (error) =>
        onError(error instanceof Error ? error : new Error(String(error))),
      );
    } catch (error) {
      if (isAbortError(error) && !reportAbort) return;
      onError(error instanceof Error ? error : new Error(String(error)));
    }
  })();
  return handle;
}

/** The agent session family: bare JSON answers, failures named by operation. */
export const agentClient = {
  createSession: <T = { id: string }>(body: {
    type: 'agent';
    title: string;
    id?: string;
    connectionId?: string;
  }) => call<T>('POST', '/sessions', 'Failed to create session', body),
  getSession: <T = unknown>(id: string) => call<T>('GET', sessionPath(id), 'Failed to get session'),
  async listSessions<T = unknown>(): Promise<T[]> {
    const body = await call<{ sessions?: T[] }>('GET', '/sessions', 'Failed to list sessions');
    return body.sessions ?? [];
  },
  deleteSession: <T = { success: boolean }>(id: string) =>
    call<T>('DELETE', sessionPath(id), 'Failed to delete session'),
  interrupt: (id: string) =>
    call<unknown>('POST', sessionPath(id, '/interrupt'), 'Failed to interrupt session'),
  resume: <T = unknown>(id: string) =>
    call<T>('POST', sessionPath(id, '/resume'), 'Failed to resume session'),
  injectMessage: <T = unknown>(id: string, message: string) =>
    call<T>('POST', sessionPath(id, '/message'), 'Failed to inject message', { message }),
  listSkills: <T = unknown>() => call<T>('GET', '/skills', 'Failed to list skills'),
  answerClarification: <T = unknown>(id: string, requestId: string, answer: unknown) =>
    call<T>('POST', sessionPath(id, '/clarification'), 'Failed to answer clarification', {
      requestId,
      answer,
    }),
  approvePlan: <T = unknown>(id: string) =>
    call<T>('POST', sessionPath(id, '/plan/approve'), 'Failed to approve plan'),
  rejectPlan: <T = unknown>(id: string, reason: string) =>
    call<T>('POST', sessionPath(id, '/plan/reject'), 'Failed to reject plan', { reason }),
  revisePlan: <T = unknown>(id: string, revisionRequest: string) =>
    call<T>('POST', sessionPath(id, '/plan/revise'), 'Failed to revise plan', { revisionRequest }),
  pauseForEdit: (id: string) =>
    call<unknown>('POST', sessionPath(id, '/plan/pause'), 'Failed to pause for edit'),
  skipStep: <T = unknown>(id: string, stepId: string, reason: string) =>
    call<T>('POST', sessionPath(id, `/plan/steps/${encodePathSegment(stepId)}/skip`), 'Failed to skip step', {
      reason,
    }),
  insertStep: <T = unknown>(
    id: string,
    step: { afterStepId: string | null; description: string; tool: string; args: unknown },
  ) => call<T>('POST', sessionPath(id, '/plan/steps/insert'), 'Failed to insert step', step),
  reorderSteps: <T = unknown>(id: string, stepOrder: string[]) =>
    call<T>('POST', sessionPath(id, '/plan/steps/reorder'), 'Failed to reorder steps', { stepOrder }),
  resumeFromEdit: <T = unknown>(id: string) =>
    call<T>('POST', sessionPath(id, '/plan/resume'), 'Failed to resume from edit'),
  approve: <T = unknown>(confirmationId: string, modifiedArgs?: unknown) =>
    call<T>('POST', '/confirm', 'Failed to approve', { confirmationId, approved: true, modifiedArgs }),
  reject: <T = unknown>(confirmationId: string, reason?: string) =>
    call<T>('POST', '/confirm', 'Failed to reject', { confirmationId, approved: false, reason }),
  approveConfirmation: <T = unknown>(id: string, confirmationId: string, modifiedArgs?: unknown) =>
    call<T>(
      'POST',
      sessionPath(id, `/confirmations/${encodePathSegment(confirmationId)}/approve`),
      'Failed to approve confirmation',
      { modifiedArgs },
    ),
  rejectConfirmation: <T = unknown>(id: string, confirmationId: string, reason?: string) =>
    call<T>(
      'POST',
      sessionPath(id, `/confirmations/${encodePathSegment(confirmationId)}/reject`),
      'Failed to reject confirmation',
      { reason },
    ),
  rejectAcceptanceAndContinue: <T = unknown>(id: string, feedback: string, mode: string) =>
    call<T>('POST', sessionPath(id, '/acceptance/reject-and-continue'), 'Failed to reject and continue', {
      feedback,
      mode,
    }),
  async listCheckpoints<T = unknown>(id: string): Promise<T[]> {
    const body = await call<{ checkpoints?: T[] }>(
      'GET',
      sessionPath(id, '/checkpoints'),
      'Failed to load checkpoints',
    );
    return body.checkpoints ?? [];
  },
  resumeFromCheckpoint: (id: string, checkpointId: string) =>
    call<unknown>('POST', sessionPath(id, '/resume/from-checkpoint'), 'Failed to resume from checkpoint', {
      checkpointId,
    }),

  subscribeSessionIndex: (onEvent: StreamEventHandler, onError?: StreamErrorHandler) =>
    subscribe('/sessions/events', onEvent, onError),
  subscribeSessionDetail: (id: string, onEvent: StreamEventHandler, onError?: StreamErrorHandler) =>
    subscribe(sessionPath(id, '/events'), onEvent, onError),
  subscribeRuntimeEvents: (id: string, onEvent: StreamEventHandler, onError?: StreamErrorHandler) =>
    subscribe(sessionPath(id, '/runtime-events'), onEvent, onError),

  /** Starts a run; the answer is the run's event stream. An abort by the caller is silent. */
  execute(
    request: ExecuteRequest,
    onEvent: StreamEventHandler,
    onError: (error: Error) => void,
  ): EventStreamClient {
    const body: Record<string, unknown> = { sessionId: request.sessionId };
    if (request.goal) body.goal = request.goal;
    if (request.responseAnchorId) body.responseAnchorId = request.responseAnchorId;
    if (request.selectedDomains && request.selectedDomains.length > 0)
      body.selectedDomains = request.selectedDomains;
    return postStream('/execute', body, 'Execute failed', onEvent, onError, false);
  },

  /** Re-plans a session; unlike a run, an abort is passed on so the caller can restore its plan. */
  replan(
    sessionId: string,
    request: ReplanRequest,
    onEvent: StreamEventHandler,
    onError: (error: Error) => void,
  ): EventStreamClient {
    return postStream(
      sessionPath(sessionId, '/plan/replan'),
      request,
      'Replan failed',
      onEvent,
      onError,
      true,
    );
  },
};
