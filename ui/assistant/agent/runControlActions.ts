import { agentClient } from '../../api/agentClient';
import type { StreamEvent } from '../../api/eventStream';
import { useConversationStore } from '../state/conversationStore';
import { newMessageId } from '../state/ids';
import { coded, wordMessageText, type MessageText } from '../state/messageText';
import { emptyTrace } from '../trace/types';
import { isObject as isObj } from '../trace/json';
import { runDriver } from './driver';
import { checkpointsFrom, refusalText, type Checkpoint, type ControlAction } from './runControl';
import { planFrom, runOf, useAgentRunStore } from './runStore';

/**
 * A refused run-control request, in words the user reads: shown where the action was asked, and
 * worded there in the language in use (`text`), since the card stays on screen over a switch.
 */
export class RunControlRefusal extends Error {
  constructor(readonly text: MessageText) {
    super(wordMessageText(text));
    this.name = 'RunControlRefusal';
  }
}

/** What a run-control card shows for a failed action: a refusal's code, else the error's text. */
export function controlError(error: unknown): MessageText | string {
  if (error instanceof RunControlRefusal) return error.text;
  return error instanceof Error ? error.message : String(error);
}

function sessionOf(convId: string): string {
  return runOf(convId).sessionId ?? convId;
}

/**
 * Runs a request; a refusal is read again from the server (the run may have moved on) and thrown
 * as a text the card shows.
 */
async function request<T>(convId: string, action: ControlAction, fn: () => Promise<T>): Promise<T> {
  try {
    return await fn();
  } catch (error) {
    console.warn(`Run control (${action}) failed:`, error);
    const text = refusalText(action, error);
    void refreshQuietly(convId);
    throw new RunControlRefusal({
      key: `runControl.${text.key}`,
      ...(text.values ? { values: text.values } : {}),
    });
  }
}

async function refreshQuietly(convId: string): Promise<void> {
  try {
    const session = await agentClient.getSession(sessionOf(convId));
    runDriver.applyAnswer(convId, { session });
  } catch {
    // The state on the page stays as it was.
  }
}

function setPlan(convId: string, answer: unknown): void {
  const plan = isObj(answer) ? planFrom(answer.plan) : null;
  if (plan) useAgentRunStore.getState().update(convId, (run) => ({ ...run, plan }));
  runDriver.mirror(convId);
}

/** Follows the session's run events from where the latest answer left it. */
function followRuntime(convId: string, intercept?: (event: StreamEvent) => void): Promise<void> {
  const sessionId = sessionOf(convId);
  useAgentRunStore.getState().update(convId, (run) => ({ ...run, live: true }));
  return runDriver.follow(convId, (onE, onErr) =>
    agentClient.subscribeRuntimeEvents(
      sessionId,
      (event) => {
        intercept?.(event);
        onE(event);
      },
      onErr,
    ),
  );
}

export const runControlActions = {
  /** Pauses the run at its next turn boundary; its stream ends there and the run waits. */
  pause: (convId: string) =>
    request(convId, 'pause', async () => {
      const answer = await agentClient.interrupt(sessionOf(convId));
      runDriver.applyAnswer(convId, answer);
    }),

  /** Lets a paused run go on and follows it again. */
  resume: (convId: string) =>
    request(convId, 'resume', async () => {
      await agentClient.resume(sessionOf(convId));
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        mode: 'act',
        runState: 'executing',
      }));
      useConversationStore.getState().updateStatus(convId, 'running');
      runDriver.mirror(convId);
      void followRuntime(convId);
    }),

  /** Opens the plan for editing: a running run pauses first, a plan awaiting approval opens as it is. */
  pausePlanForEdit: (convId: string) =>
    request(convId, 'editPlan', async () => {
      runDriver.applyAnswer(convId, await agentClient.pauseForEdit(sessionOf(convId)));
    }),

  skipPlanStep: (convId: string, stepId: string) =>
    request(convId, 'skip', async () => {
      setPlan(convId, await agentClient.skipStep(sessionOf(convId), stepId, ''));
    }),

  insertPlanStep: (convId: string, afterStepId: string, description: string, tool: string) =>
    request(convId, 'insert', async () => {
      setPlan(
        convId,
        await agentClient.insertStep(sessionOf(convId), { afterStepId, description, tool, args: {} }),
      );
    }),

  reorderPlanSteps: (convId: string, order: string[]) =>
    request(convId, 'reorder', async () => {
      setPlan(convId, await agentClient.reorderSteps(sessionOf(convId), order));
    }),

  /** Ends the editing: the edited plan runs (a plan that waited for approval is approved by it). */
  resumeFromPlanEdit: (convId: string) =>
    request(convId, 'resumeEdit', async () => {
      const answer = await agentClient.resumeFromEdit<{ resumed?: boolean; plan?: unknown }>(
        sessionOf(convId),
      );
      const resumed = isObj(answer) && answer.resumed === true;
      runDriver.applyAnswer(convId, answer);
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        mode: 'act',
        planApprovalStatus: 'approved',
        runState: resumed ? 'executing' : 'idle',
        plan: (isObj(answer) ? planFrom(answer.plan) : null) ?? run.plan,
      }));
      useConversationStore.getState().updateStatus(convId, resumed ? 'running' : 'idle');
      runDriver.mirror(convId);
      if (resumed) void followRuntime(convId);
    }),

  /** Asks for a new plan with the user's reason; the new plan comes back for approval. */
  replan: (convId: string, reason: string) =>
    request(convId, 'replan', async () => {
      const text = reason.trim();
      if (!text) return;
      await new Promise<void>((resolve, reject) => {
        let settled = false;
        const done = (error?: Error) => {
          if (settled) return;
          settled = true;
          runDriver.replans.delete(convId);
          if (error) reject(error);
          else resolve();
        };
        runDriver.replans.get(convId)?.disconnect();
        const handle = agentClient.replan(
          sessionOf(convId),
          { reason: text, feedbackPoints: [text] },
          (event) => {
            runDriver.onEvent(convId, event);
            if (event.type === 'replan_result' || event.type === 'stream_closed' || event.type === 'error')
              done();
          },
          (error) => done(error),
        );
        runDriver.replans.set(convId, handle);
      });
    }),

  /** The session's checkpoints, newest first; none when they cannot be read. */
  loadCheckpoints: async (convId: string): Promise<Checkpoint[]> => {
    try {
      return checkpointsFrom(await agentClient.listCheckpoints(sessionOf(convId)));
    } catch (error) {
      console.warn('Listing checkpoints failed:', error);
      return [];
    }
  },

  /** Takes the run up again from a checkpoint, in a new assistant message. */
  resumeFromCheckpoint: (convId: string, checkpointId: string) =>
    request(convId, 'checkpoint', async () => {
      const sessionId = sessionOf(convId);
      await agentClient.resumeFromCheckpoint(sessionId, checkpointId);
      const resumed = await agentClient.resume<{ resumed?: boolean }>(sessionId);
      const placeholderId = newMessageId('-ai');
      const store = useConversationStore.getState();
      runDriver.appendRunningReply(convId, placeholderId);
      useAgentRunStore.getState().update(convId, (run) => ({
        ...run,
        sessionId,
        assistantMessageId: placeholderId,
        mode: 'act',
        runState: resumed?.resumed ? 'executing' : 'paused',
        planApprovalStatus: 'approved',
        confirmation: null,
        clarification: null,
        projection: {
          ...run.projection,
          activeToolCalls: [],
          message: {},
          trace: {
            ...emptyTrace(resumed?.resumed ? 'executing' : 'paused'),
            ...(run.projection.trace.plan ? { plan: run.projection.trace.plan } : {}),
            startedAt: Date.now(),
          },
        },
      }));
      store.updateStatus(convId, resumed?.resumed ? 'running' : 'idle');
      runDriver.mirror(convId);
      if (!resumed?.resumed) return;
      void followRuntime(convId, (event) => {
        if (event.type !== 'resumed' || !isObj(event.data)) return;
        const d = event.data;
        const n = typeof d.restoredStepCount === 'number' ? d.restoredStepCount : 0;
        const id = typeof d.checkpointId === 'string' ? d.checkpointId : '';
        const note = coded(
          id
            ? { key: 'runControl.resumedFrom', values: { id, n }, prefix: '*', suffix: '*' }
            : { key: 'runControl.resumedSteps', values: { n }, prefix: '*', suffix: '*' },
        );
        useConversationStore
          .getState()
          .updateMessages(convId, (list) =>
            list.map((m) => (m.id === placeholderId && !m.content ? { ...m, ...note } : m)),
          );
      });
    }),
};
