import { describe, expect, it, beforeAll } from 'vitest';
import { textWithNotes } from './diagnostics';
import { applyTraceEvent, initialProjection, type ProjectionState, type TraceEvent } from './project';
import { emptyTrace } from './types';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function run(events: TraceEvent[], start: ProjectionState = initialProjection(emptyTrace('executing'))) {
  return events.reduce((state, event, i) => applyTraceEvent(state, event, 1000 + i * 10), start);
}

describe('guard events become diagnostics', () => {
  it.each([
    [
      'action_parse_failed',
      { reason: 'no_action_found', snippet: '{"x"' },
      ['action_parse_failed', 'warning', '动作解析失败：no_action_found'],
      '⚠️ 动作解析失败：no_action_found（片段：{"x"）',
    ],
    [
      'action_parse_failed',
      {},
      ['action_parse_failed', 'warning', '动作解析失败：unknown_reason'],
      '⚠️ 动作解析失败：unknown_reason',
    ],
    ['action_parse_recovered', {}, ['action_parse_recovered', 'info', '动作解析已恢复：unknown'], undefined],
    [
      'tool_schema_validation_blocked',
      { tool: 'executeQuery', error: 'sql missing' },
      ['action_parse_failed', 'warning', '工具参数校验阻止: executeQuery - sql missing'],
      undefined,
    ],
    [
      'tool_schema_validation_warning',
      { tool: 'generateChart', warnings: ['x'] },
      ['action_parse_recovered', 'info', '工具参数校验警告: generateChart'],
      undefined,
    ],
    [
      'sql_verification_blocked',
      { error: 'DROP' },
      ['action_parse_failed', 'warning', 'SQL 校验阻止: DROP'],
      undefined,
    ],
    [
      'sql_verification_warning',
      { warning: 'no LIMIT' },
      ['action_parse_recovered', 'info', 'SQL 校验警告: no LIMIT'],
      undefined,
    ],
    [
      'sql_lint_warnings',
      { warnings: ['a', 'b'] },
      ['action_parse_recovered', 'info', 'SQL 预检警告 (2 条)'],
      undefined,
    ],
    [
      'sql_lint_warnings',
      { warnings: ['a'], count: 4 },
      ['action_parse_recovered', 'info', 'SQL 预检警告 (4 条)'],
      undefined,
    ],
    [
      'result_assessment_block',
      { tool: 'executeQuery', deferredAction: 'rewrite' },
      ['completion_guard_blocked', 'warning', '查询结果异常: rewrite'],
      undefined,
    ],
    [
      'completion_guard_blocked',
      { missingDeliverables: ['REPORT', 'CHART'], attempts: 2 },
      ['completion_guard_blocked', 'warning', '完成条件未满足（已尝试 finish 2 次）'],
      '⏸️ 任务需要产出：分析报告、可视化图表，请继续执行相关步骤。（已尝试 finish 2 次）',
    ],
    [
      'completion_guard_blocked',
      { missingEvidence: ['行数', '口径'] },
      ['completion_guard_blocked', 'warning', '完成条件未满足'],
      '⏸️ 任务还缺证据：行数；口径。',
    ],
    [
      'plan_step_order_blocked',
      { expectedDescription: '读取表结构', reason: '顺序' },
      ['plan_step_order_blocked', 'warning', '未执行：需先完成「读取表结构」'],
      '🚫 未执行：需先完成「读取表结构」：顺序',
    ],
    [
      'plan_step_order_blocked',
      { expectedPlanStepIndex: 2 },
      ['plan_step_order_blocked', 'warning', '未执行：需先完成步骤 2'],
      '🚫 未执行：需先完成步骤 2',
    ],
    [
      'unexpected_tool_blocked',
      { tool: 'generateChart', expectedTool: 'saveReport' },
      ['unexpected_tool_blocked', 'warning', '「图表生成」已完成，当前应执行「saveReport」'],
      '⚠️ 「图表生成」已完成，当前应执行「saveReport」',
    ],
    [
      'guardrail_fatal',
      {},
      ['completion_guard_blocked', 'error', '守卫终止: 守卫判定会话不可继续'],
      undefined,
    ],
    ['finish_deferred', {}, ['finish_deferred', 'info', '最终收口已延后，等待完成条件校验'], undefined],
  ])('%s %j', (type, data, [diagType, severity, summary], note) => {
    const state = run([{ type, data }]);
    expect(state.trace.diagnostics).toHaveLength(1);
    expect(state.trace.diagnostics[0]).toMatchObject({ type: diagType, severity, summary });
    expect(state.message.notes).toEqual(note === undefined ? undefined : [note]);
  });

  it.each([
    ['tool_schema_validation_blocked', { tool: 'executeQuery' }],
    ['tool_schema_validation_warning', { tool: 'executeQuery', warnings: [] }],
    ['sql_verification_blocked', {}],
    ['result_assessment_block', { tool: 'executeQuery' }],
    ['guardrail_verdict', { verdict: 'x' }],
  ])('%s without its required fields is ignored', (type, data) => {
    const state = run([{ type, data }]);
    expect(state.trace.diagnostics).toHaveLength(0);
  });

  it('keeps the details the event carries and the guard names', () => {
    const state = run([
      { type: 'guardrail_fatal', data: { message: '循环', iteration: 7 } },
      { type: 'sql_verification_blocked', data: { error: 'bad', sqlPreview: 'DROP t' } },
    ]);
    expect(state.trace.diagnostics.map((d) => d.details)).toEqual([
      { guardType: 'fatal_guard', reason: '循环', iteration: 7 },
      { error: 'bad', sqlPreview: 'DROP t', blockedBy: 'SqlVerifier' },
    ]);
  });

  it('stores the missing lists of a blocked finish on the task type', () => {
    const state = run([
      { type: 'task_type_changed', data: { taskType: 'B' } },
      { type: 'completion_guard_blocked', data: { missingDeliverables: ['REPORT'] } },
    ]);
    expect(state.trace.taskType?.missingDeliverables).toEqual(['REPORT']);
  });

  it('adds a repeated note once, each after a blank line in italics', () => {
    const event = { type: 'action_parse_failed', data: { reason: 'x' } };
    const state = run([event, event]);
    expect(state.trace.diagnostics).toHaveLength(2);
    expect(state.message.notes).toHaveLength(1);
    expect(textWithNotes('正文', state.message.notes)).toBe('正文\n\n*⚠️ 动作解析失败：x*');
    expect(textWithNotes('正文\n\n*⚠️ 动作解析失败：x*', state.message.notes)).toBe(
      '正文\n\n*⚠️ 动作解析失败：x*',
    );
  });
});
