import { describe, expect, it, beforeAll } from 'vitest';
import { mergeSessions } from './driver';
import { initialRun, reduceRunEvent, runFromSession, type AgentRunState } from './runStore';
import type { Conversation } from '../state/conversationStore';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function run(events: [string, unknown][]): AgentRunState {
  return events.reduce((r, [type, data]) => reduceRunEvent(r, type, data, 1000), initialRun());
}

describe('agent run state', () => {
  it('follows a run from plan approval to completion', () => {
    const planned = run([
      ['mode_changed', { mode: 'plan', runState: 'planning', planApprovalStatus: 'draft' }],
      ['plan', { plan: { id: 'p', steps: [{ id: 's1', description: '查询', tool: 'executeQuery' }] } }],
      [
        'mode_changed',
        { mode: 'plan', runState: 'awaiting_plan_approval', planApprovalStatus: 'awaiting_approval' },
      ],
    ]);
    expect(planned.runState).toBe('awaiting_plan_approval');
    expect(planned.plan?.steps[0]?.description).toBe('查询');
    const asked = reduceRunEvent(
      reduceRunEvent(planned, 'plan_approved', {}, 1),
      'tool_confirmation_required',
      { confirmationId: 'c1', tool: 'executeQuery', args: { sql: 'DROP TABLE t' } },
      2,
    );
    expect(asked.runState).toBe('awaiting_tool_confirmation');
    expect(asked.confirmation?.id).toBe('c1');
    const done = reduceRunEvent(asked, 'complete', { success: true, summary: '完成了' }, 3);
    expect(done.runState).toBe('completed');
    expect(done.confirmation).toBeNull();
    expect(done.planApprovalStatus).toBe('approved');
    expect(done.live).toBe(false);
  });

  it('keeps mode and approval when a run fails', () => {
    const failed = run([
      ['mode_changed', { mode: 'act', runState: 'executing', planApprovalStatus: 'approved' }],
      ['complete', { success: false }],
    ]);
    expect(failed.runState).toBe('failed');
    expect(failed.mode).toBe('act');
  });

  it('ignores a snapshot older than one already applied', () => {
    const newer = runFromSession(initialRun(), { id: 's', stateVersion: 5, runState: 'executing' }, 's');
    const older = runFromSession(newer, { id: 's', stateVersion: 3, runState: 'planning' }, 's');
    expect(older.runState).toBe('executing');
  });

  it('takes the first pending confirmation of a snapshot', () => {
    const r = runFromSession(
      initialRun(),
      {
        id: 's',
        runState: 'awaiting_acceptance',
        pendingConfirmations: [
          { id: 'old', status: 'approved', type: 'tool_confirmation_required' },
          { id: 'acc', status: 'pending', type: 'acceptance_required', tool: 'finish' },
        ],
      },
      's',
    );
    expect(r.confirmation?.id).toBe('acc');
    expect(r.confirmation?.type).toBe('acceptance_required');
  });
});

describe('server sessions in the conversation list', () => {
  const local: Conversation = {
    id: 'agent-1',
    title: '新对话',
    messages: [{ id: 'm1', role: 'user', content: '看订单', timestamp: 1 }],
    mode: 'agent',
    status: 'running',
    createdAt: 10,
    updatedAt: 10,
    source: 'local',
  };

  it('turns a known local conversation into a server one without losing its messages', () => {
    const merged = mergeSessions(
      [local],
      [
        {
          id: 'agent-1',
          type: 'agent',
          title: '看订单',
          runState: 'completed',
          createdAt: 10,
          updatedAt: 20,
          messages: [],
        },
      ],
    );
    expect(merged[0]?.source).toBe('server');
    expect(merged[0]?.messages).toHaveLength(1);
    expect(merged[0]?.title).toBe('看订单');
    expect(merged[0]?.status).toBe('idle');
  });

  it('adds agent sessions from elsewhere and skips chat sessions', () => {
    const merged = mergeSessions(
      [local],
      [
        { id: 'agent-2', type: 'agent', goal: '统计', runState: 'executing', createdAt: 30, updatedAt: 30 },
        { id: 'chat-1', type: 'chat', createdAt: 40 },
      ],
    );
    expect(merged.map((c) => c.id)).toEqual(['agent-2', 'agent-1']);
    expect(merged[0]?.messages[0]?.content).toBe('统计');
    expect(merged[0]?.status).toBe('running');
  });

  it('keeps the same list when nothing changed', () => {
    const once = mergeSessions(
      [local],
      [{ id: 'agent-1', type: 'agent', runState: 'executing', createdAt: 10, updatedAt: 5 }],
    );
    expect(
      mergeSessions(once, [
        { id: 'agent-1', type: 'agent', runState: 'executing', createdAt: 10, updatedAt: 5 },
      ]),
    ).toBe(once);
  });
});
