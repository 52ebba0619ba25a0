import { beforeAll, describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import { convertServerView } from './serverView';
import type { JsonObject } from './types';
import { diagnosticsFromView } from './viewDiagnostics';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const entry = (
  id: string,
  event: string | undefined,
  details: JsonObject,
  extra: JsonObject = {},
): JsonObject => ({
  id,
  type: 'server_type',
  summary: 'server summary',
  severity: 'info',
  timestamp: 1_700_000_000_000,
  details,
  ...(event !== undefined ? { event } : {}),
  ...extra,
});

describe('diagnostics kept in a server view', () => {
  it.each([
    {
      name: 'a plan-order block is rebuilt as the stream builds it, under the server id',
      entries: [
        entry('plan-step-order-1', 'plan_step_order_blocked', {
          tool: 'executeQuery',
          expectedDescription: '读取表结构',
          expectedPlanStepIndex: 0,
        }),
      ],
      want: [
        {
          id: 'plan-step-order-1',
          type: 'plan_step_order_blocked',
          severity: 'warning',
          summary: '未执行：需先完成「读取表结构」',
          details: { tool: 'executeQuery', expectedDescription: '读取表结构', expectedPlanStepIndex: 0 },
        },
      ],
    },
    {
      name: 'two progress findings leave the later one',
      entries: [
        entry('progress-1', 'progress_updated', { completedSteps: 1, totalSteps: 2, noProgressTurns: 0 }),
        entry('progress-2', 'progress_updated', { completedSteps: 2, totalSteps: 2, noProgressTurns: 1 }),
      ],
      want: [
        {
          id: 'progress-2',
          type: 'progress_updated',
          severity: 'warning',
          summary: '进展已更新：计划进度 2/2',
        },
      ],
    },
    {
      name: 'the same task type twice is announced once',
      entries: [
        entry('task-type-1', 'task_type_changed', { taskType: 'B', deliverables: ['REPORT'] }),
        entry('task-type-2', 'task_type_changed', { taskType: 'B', deliverables: ['REPORT'] }),
      ],
      want: [
        {
          id: 'task-type-1',
          type: 'task_type_changed',
          summary: '任务类型已锁定为 Type B，预期产出：分析报告',
        },
      ],
    },
    {
      name: 'a schema block without an error says nothing, as on the stream',
      entries: [entry('tool-schema-blocked-1', 'tool_schema_validation_blocked', { tool: 'plan' })],
      want: [],
    },
    {
      name: 'a finding the page does not know is taken as the server wrote it',
      entries: [entry('future-1', 'some_later_guard', { x: 1 })],
      want: [{ id: 'future-1', type: 'server_type', summary: 'server summary', details: { x: 1 } }],
    },
    {
      name: 'entries without an event are taken as they are; incomplete ones are dropped',
      entries: [
        entry('kept', undefined, { a: 1 }, { severity: 'fatal' }),
        entry('', undefined, {}),
        entry('no-summary', undefined, {}, { summary: ' ' }),
      ],
      want: [{ id: 'kept', type: 'server_type', severity: 'info', details: { a: 1 } }],
    },
  ])('$name', ({ entries, want }) => {
    const got = diagnosticsFromView(entries);
    expect(got).toHaveLength(want.length);
    want.forEach((w, i) => expect(got[i]).toMatchObject(w));
  });

  it('gives a reloaded trace its diagnostics, planning timings and step durations', () => {
    const trace = convertServerView(
      {
        steps: [
          {
            id: 's1',
            stepIndex: 0,
            tool: 'getTableSchema',
            status: 'completed',
            startedAt: 1000,
            completedAt: 1450,
          },
        ],
        toolCalls: [],
        timings: { llmPlanMs: 120, totalMs: 180, deterministicHit: false },
        diagnostics: [entry('finish-deferred-1', 'finish_deferred', { deferred: true })],
      },
      { conversationId: 'c', runState: 'completed', snapshotTime: 2000 },
    );
    expect(trace.timings).toEqual({ llmPlanMs: 120, totalMs: 180, deterministicHit: false });
    expect(trace.steps[0]?.duration).toBe(450);
    expect(trace.diagnostics).toEqual([
      expect.objectContaining({
        id: 'finish-deferred-1',
        type: 'finish_deferred',
        summary: '最终收口已延后，等待完成条件校验',
      }),
    ]);
  });
});
