import { describe, expect, it, beforeAll } from 'vitest';
import { resultSummary, stepDescription, toolCallSummary } from './labels';
import { postProcessStep } from './postprocess';
import { applyTraceEvent, initialProjection, type ProjectionState, type TraceEvent } from './project';
import { applyPartialCompletion, partialCompletionNote } from './summary';
import { emptyTrace, type TraceStep } from './types';
import { displayServerText } from '../../i18n/serverTexts';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function run(events: TraceEvent[], start: ProjectionState = initialProjection(emptyTrace('executing'))) {
  return events.reduce((state, event, i) => applyTraceEvent(state, event, 1000 + i * 10), start);
}

const tenRows = Array.from({ length: 10 }, (_, i) => ({ id: i, amount: i * 10 }));
const ordersTable = {
  type: 'table',
  payload: { columns: [{ name: 'id' }, { name: 'amount' }], rows: tenRows, sql: 'SELECT * FROM orders' },
};

describe('labels', () => {
  it.each([
    ['executeQuery', { sql: 'select id from Orders where x = 1' }, undefined, '查询 Orders 表'],
    ['getTableSchema', { table: 'users' }, undefined, '获取 users 表结构'],
    ['listTables', {}, undefined, '列出项目表'],
    ['finish', {}, 'x', '完成任务总结'],
    ['saveReport', {}, '保存报告', '保存报告'],
    ['saveReport', {}, undefined, '执行步骤'],
  ])('step description of %s', (tool, args, given, expected) => {
    expect(stepDescription(tool, args, given)).toBe(expected);
  });

  it.each([
    [
      { tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' }, success: true, display: ordersTable },
      '查询 orders 表返回 10 行',
    ],
    [
      { tool: 'executeQuery', args: { sql: 'SELECT 1' }, success: true, rawResult: { rowCount: 3 } },
      '查询 数据返回 3 行',
    ],
    [
      { tool: 'executeQuery', args: { sql: 'SELECT * FROM t' }, success: true, observation: '有空值' },
      '查询 t 表已完成，有空值',
    ],
    [
      { tool: 'executeQuery', args: {}, success: false, rawResult: { errorCode: 'ODPS-0130071' } },
      '执行失败（ODPS-0130071）',
    ],
    [{ tool: 'executeQuery', args: {}, success: false }, '执行失败'],
    [{ tool: 'getTableSchema', args: {}, success: true }, '已获取 目标表 表结构'],
    [
      { tool: 'finish', args: { summary: '完成' }, success: true, rawResult: { finalAnswer: '共 3 单' } },
      '共 3 单',
    ],
    [{ tool: 'finish', args: {}, success: true }, '已生成最终总结'],
    [{ tool: 'x', args: {}, success: true, serverSummary: '服务器说' }, '服务器说'],
  ])('result summary %#', (input, expected) => {
    expect(resultSummary(input)).toBe(expected);
  });

  it('summarises calls before they run', () => {
    expect(toolCallSummary('executeQuery', { sql: 'select * from orders' }, undefined)).toBe(
      '准备查询 orders 表，获取后续分析所需数据',
    );
    expect(toolCallSummary('getTableSchema', {}, undefined)).toBe('读取 目标表 的表结构，确认字段与查询方式');
    expect(toolCallSummary('generateChart', {}, undefined)).toBe('执行 generateChart 工具');
  });
});

describe('live projection', () => {
  const plan = {
    type: 'plan',
    data: {
      plan: {
        id: 'p1',
        steps: [
          { id: 's1', description: '查询订单', tool: 'executeQuery', status: 'pending' },
          { id: 's2', description: '总结', tool: 'finish', status: 'pending' },
        ],
      },
    },
  };

  it('projects a plan, a query and a finish into one trace', () => {
    const state = run([
      plan,
      {
        type: 'step_start',
        data: { stepIndex: 0, tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' } },
      },
      {
        type: 'tool_call',
        data: { toolCallId: 'c1', tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' }, stepIndex: 0 },
      },
      { type: 'query_status', data: { toolCallId: 'c1', instanceId: 'job-1', status: 'running' } },
      {
        type: 'tool_result',
        data: { toolCallId: 'c1', tool: 'executeQuery', success: true, display: ordersTable },
      },
      { type: 'step_complete', data: { stepIndex: 0, completedPlanStepIndex: 0 } },
      { type: 'step_start', data: { stepIndex: 1, tool: 'finish' } },
      {
        type: 'tool_call',
        data: { toolCallId: 'c2', tool: 'finish', args: { summary: '订单共 10 笔' }, stepIndex: 1 },
      },
      { type: 'step_complete', data: { stepIndex: 1, summary: '任务完成。', completedPlanStepIndex: 1 } },
      { type: 'complete', data: { success: true } },
    ]);
    const [query, finish] = state.trace.steps as [TraceStep, TraceStep];
    expect(query.description).toBe('查询 orders 表');
    expect(query.status).toBe('completed');
    expect(query.result?.summary).toBe('查询 orders 表返回 10 行');
    expect(query.result?.meta?.instanceId).toBe('job-1');
    expect(query.result?.display?.type).toBe('table');
    expect(finish.observationSummary).toBe('任务完成');
    expect(finish.result).toBeUndefined();
    // the filler event summary falls back to the finish call's own summary argument
    expect(state.trace.finalSummary).toBe('订单共 10 笔');
    expect(state.trace.status).toBe('completed');
    expect(state.trace.plan?.steps.map((s) => s.status)).toEqual(['completed', 'completed']);
    expect(state.trace.plan?.currentStepIndex).toBe(2);
    expect(state.latestQueryResult?.rowCount).toBe(10);
    expect(state.message.content).toBe('订单共 10 笔');
    expect(state.finishArgs).toBeUndefined();
  });

  it('marks a call blocked by the plan-order guard', () => {
    const state = run([
      plan,
      { type: 'tool_call', data: { toolCallId: 'c1', tool: 'executeQuery', args: {}, stepIndex: 0 } },
      {
        type: 'tool_result',
        data: {
          toolCallId: 'c1',
          tool: 'executeQuery',
          rawResult: { guardBlocked: true, expectedDescription: '读取表结构' },
        },
      },
    ]);
    const step = state.trace.steps[0] as TraceStep;
    expect(step.status).toBe('blocked');
    expect(step.observationSummary).toBe('未执行：需先完成「读取表结构」');
    expect(step.result?.guardBlocked).toBe(true);
    expect(state.trace.toolCalls[0]?.status).toBe('blocked');
  });

  it('gives a chart without data the rows of the earlier query', () => {
    const state = run([
      {
        type: 'tool_call',
        data: { toolCallId: 'q', tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' }, stepIndex: 0 },
      },
      { type: 'tool_result', data: { toolCallId: 'q', success: true, display: ordersTable } },
      { type: 'tool_call', data: { toolCallId: 'g', tool: 'generateChart', args: {}, stepIndex: 1 } },
      {
        type: 'tool_result',
        data: {
          toolCallId: 'g',
          success: true,
          display: {
            type: 'chart',
            payload: { chartType: 'bar', config: {}, xAxis: 'id', yAxis: ['amount'] },
          },
        },
      },
    ]);
    const chart = state.trace.steps[1]?.result?.display;
    expect(chart?.type).toBe('chart');
    expect(chart?.payload.rows).toHaveLength(10);
  });

  it('pads steps for indexes beyond the list and keeps plan tools off the steps', () => {
    const state = run([
      { type: 'tool_call', data: { toolCallId: 'p', tool: 'plan', args: {}, stepIndex: 0 } },
      { type: 'step_start', data: { stepIndex: 2, tool: 'listTables' } },
    ]);
    expect(state.trace.steps.map((s) => s.id)).toEqual([
      'dynamic-step-0',
      'dynamic-step-1',
      'dynamic-step-2',
    ]);
    expect(state.trace.steps[2]?.description).toBe('列出项目表');
    expect(state.trace.steps.every((s) => (s.toolCalls ?? []).length === 0)).toBe(true);
    expect(state.trace.toolCalls).toHaveLength(1);
  });

  it('records thoughts on the running step', () => {
    const state = run([
      plan,
      { type: 'step_start', data: { stepIndex: 0 } },
      { type: 'thinking', data: { content: '先看订单', next_action: '查询' } },
    ]);
    expect(state.trace.thoughts[0]).toMatchObject({ content: '先看订单', nextAction: '查询', stepIndex: 0 });
    expect(state.trace.steps[0]).toMatchObject({ thoughtSummary: '先看订单', actionSummary: '查询' });
    expect(state.message.currentThought).toBe('先看订单');
  });

  it.each([
    ['already_completed', '该步骤已被前置操作完成'],
    ['不需要', '该步骤在当前上下文中不需要执行'],
    [undefined, '步骤已自动跳过'],
    ['换了路线', '换了路线'],
  ])('skips a plan step automatically (reason %j)', (reason, text) => {
    const state = run([
      plan,
      { type: 'plan_step_auto_skipped', data: { planStepIndex: 1, tool: 'finish', reason } },
    ]);
    expect(state.trace.steps[1]).toMatchObject({
      status: 'skipped',
      duration: 0,
      observationSummary: `已自动跳过：${text}`,
    });
    expect(state.trace.plan?.steps[1]?.status).toBe('skipped');
    expect(state.trace.plan?.currentStepIndex).toBe(0);
    expect(state.trace.diagnostics.map((d) => d.summary)).toEqual(['步骤 2 已自动跳过']);
  });

  it('notes a partial completion once and clears it on a later clean completion', () => {
    const partial = run([
      plan,
      {
        type: 'complete',
        data: { success: true, finalAnswer: '部分结果', finalizationReason: 'max_iterations_forced_finish' },
      },
    ]);
    expect(partial.trace.finalSummary).toBe(`部分结果\n\n*${partialCompletionNote()}*`);
    expect(partial.trace.diagnostics.map((d) => d.type)).toEqual(['partial_completion']);
    const again = applyPartialCompletion(partial.trace, { missingEvidence: ['e'] }, 5000);
    expect(again.diagnostics).toHaveLength(1);
    expect(again.finalSummary?.split(partialCompletionNote())).toHaveLength(2);
    const clean = applyPartialCompletion(again, { completionMode: 'normal', missingEvidence: [' '] }, 6000);
    expect(clean.diagnostics).toHaveLength(0);
  });
});

describe('task type', () => {
  const event = (extra: object) => ({
    type: 'task_type_changed',
    data: { taskType: 'Q1', deliverables: ['TABLE', 'CHART'], source: 'router', ...extra },
  });

  it('announces a new type once and only refreshes routing for the same type again', () => {
    const first = run([
      event({ reason: '单表查询', directSkillRoute: true, directSkillName: 'executeQuery' }),
    ]);
    expect(first.trace.taskType).toMatchObject({ value: 'Q1', directSkillRoute: true });
    expect(first.trace.diagnostics.map((d) => d.summary)).toEqual([
      '任务类型已锁定为 Type Q1（Direct Skill: executeQuery），预期产出：表格 + 可视化图表',
    ]);
    expect(first.message.notes).toEqual([
      '任务类型已锁定为 Type Q1（Direct Skill: executeQuery），预期产出：表格 + 可视化图表：单表查询',
    ]);
    // same type, deliverables in another order: routing refreshed, nothing announced
    const again = applyTraceEvent(
      first,
      event({
        deliverables: ['CHART', 'TABLE'],
        directSkillRoute: true,
        directSkillName: 'executeQuery',
        reason: '再确认',
      }),
      5000,
    );
    expect(again.trace.diagnostics).toHaveLength(1);
    expect(again.message.notes).toHaveLength(1);
    expect(again.trace.taskType?.reason).toBe('再确认');
    const changed = applyTraceEvent(
      again,
      event({ taskType: 'A2', simpleQueryFastPath: true, deliverables: [] }),
      6000,
    );
    expect(changed.trace.taskType?.value).toBe('A2');
    expect(changed.trace.diagnostics.map((d) => d.summary)[1]).toBe('任务类型已锁定为 Type A2（Fast Path）');
  });

  it('follows the contract, progress and stagnation', () => {
    const state = run([
      event({}),
      {
        type: 'task_contract_built',
        data: {
          profile: { legacyType: 'Q1' },
          contract: {
            requiredDeliverables: ['TABLE', 'REPORT'],
            forbiddenDeliverables: ['CHART'],
            requiredEvidence: 'NONE',
          },
        },
      },
      { type: 'stagnation_detected', data: { action: 'executeQuery', reason: '重复查询' } },
      {
        type: 'progress_updated',
        data: { completedSteps: 1, totalSteps: 3, acquiredDeliverables: ['TABLE'], noProgressTurns: 2 },
      },
    ]);
    const byType = Object.fromEntries(state.trace.diagnostics.map((d) => [d.type, d]));
    expect(byType.task_contract_built?.summary).toBe(
      '完成合同已建立：必须交付 表格、分析报告；禁止额外交付 可视化图表',
    );
    expect(byType.stagnation_detected?.summary).toBe('检测到停滞：executeQuery');
    expect(byType.progress_updated).toMatchObject({
      summary: '进展已更新：计划进度 1/3，已获得 1 类交付物',
      severity: 'warning',
    });
    expect(state.trace.taskType?.missingDeliverables).toEqual(['REPORT']);
    expect(state.trace.taskType?.stagnationStatus).toBe('executeQuery: 重复查询');
    const moving = applyTraceEvent(state, { type: 'progress_updated', data: { noProgressTurns: 0 } }, 9000);
    expect(moving.trace.taskType?.stagnationStatus).toBeUndefined();
    expect(moving.trace.diagnostics.filter((d) => d.type === 'progress_updated')).toHaveLength(1);
  });

  it('ignores a patch without a value when there is no type yet', () => {
    expect(run([{ type: 'task_type_changed', data: { reason: 'x' } }]).trace.taskType).toBeUndefined();
  });
});

describe('step post-processing', () => {
  it('lists artifacts for several calls and drops a step summary they repeat', () => {
    const call = (id: string) => ({
      id,
      tool: 'executeQuery',
      args: {},
      status: 'success' as const,
      timestamp: 1,
      resultSummary: '查询 orders 表返回 10 行',
    });
    const step = postProcessStep({
      id: 's',
      description: 'd',
      status: 'completed',
      timestamp: 1,
      result: { success: true, summary: '查询 orders 表返回 10 行', error: 'x' },
      toolCalls: [call('a'), call('b')],
    });
    expect(step.result?.summary).toBeUndefined();
    expect(step.result?.error).toBeUndefined();
    expect(step.result?.artifacts?.map((a) => a.id)).toEqual(['a', 'b']);
    expect(step.result?.success).toBe(true);
  });

  it('completes a single-call step from its call', () => {
    const step = postProcessStep({
      id: 's',
      description: 'd',
      status: 'running',
      timestamp: 1,
      toolCalls: [
        {
          id: 'a',
          tool: 'executeQuery',
          args: {},
          status: 'error',
          timestamp: 1,
          resultSummary: '执行失败',
          error: 'boom',
        },
      ],
    });
    expect(step.result).toMatchObject({ success: false, error: 'boom' });
    expect(step.result?.summary).toBeUndefined();
  });
});

describe('a run projected while English is in use', () => {
  const CJK = /[\u4e00-\u9fff]/;

  it('shows its own labels, diagnostics and notes in English, and in Chinese after a switch', async () => {
    await i18n.changeLanguage('en-US');
    try {
      const state = run([
        {
          type: 'task_type_changed',
          data: { taskType: 'B', deliverables: ['REPORT', 'CHART'], reason: '目标需要多步分析' },
        },
        {
          type: 'tool_call',
          data: { id: 'c1', tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' }, stepIndex: 0 },
        },
        {
          type: 'tool_result',
          data: {
            id: 'c1',
            tool: 'executeQuery',
            success: true,
            summary: '查询 orders 表返回 10 行',
            displayPayload: ordersTable,
          },
        },
        { type: 'completion_guard_blocked', data: { missingDeliverables: ['REPORT'], attempts: 2 } },
        { type: 'plan_step_auto_skipped', data: { planStepIndex: 1, reason: 'not_needed' } },
      ]);
      const texts = [
        ...state.trace.steps.flatMap((s) => [s.description, s.observationSummary, s.result?.summary]),
        ...state.trace.toolCalls.flatMap((c) => [c.summary, c.resultSummary]),
        ...state.trace.diagnostics.map((d) => d.summary),
        ...(state.message.notes ?? []),
      ].filter((t): t is string => typeof t === 'string');
      expect(texts.length).toBeGreaterThan(3);
      const shown = texts.map(displayServerText);
      expect(shown.filter((t) => CJK.test(t))).toEqual([]);
      expect(shown).toContain('Query of table orders returned 10 rows');
      // The trace keeps what is needed to word it again: the same records read in Chinese.
      await i18n.changeLanguage('zh-CN');
      const again = texts.map(displayServerText);
      expect(again).toEqual(texts);
      expect(again).toContain('查询 orders 表返回 10 行');
      expect(again).toContain('完成条件未满足（已尝试 finish 2 次）');
    } finally {
      await i18n.changeLanguage('zh-CN');
    }
  });
});
