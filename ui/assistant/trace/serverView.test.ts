import { describe, expect, it, beforeAll } from 'vitest';
import { chooseLiveTrace, chooseSteps, mergeTraces, traceRichness } from './richness';
import { convertMessageTrace, convertServerView } from './serverView';
import { partialCompletionNote } from './summary';
import { emptyTrace, type ExecutionTrace } from './types';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const view = {
  steps: [
    { id: 'b', stepIndex: 1, tool: 'finish', status: 'completed', args: { summary: '订单共 10 笔' } },
    {
      id: 'a',
      stepIndex: 0,
      tool: 'executeQuery',
      status: 'completed',
      resultSummary: '查询 orders 表返回 10 行',
    },
  ],
  toolCalls: [
    { id: 'c1', stepId: 'a', tool: 'executeQuery', status: 'success', args: { sql: 'SELECT * FROM orders' } },
    { id: 'c9', stepIndex: 7, tool: 'listTables', status: 'error', error: 'denied' },
  ],
  currentThought: '整理结果',
  diagnostics: [
    { id: 'd', type: 'x', summary: 's', severity: 'fatal' },
    { id: '', type: 'x', summary: 's' },
  ],
};

describe('server view conversion', () => {
  it('orders steps, attaches calls and appends synthetic steps', () => {
    const trace = convertServerView(view, {
      conversationId: 'cv',
      runState: 'completed',
      stateVersion: 4,
      snapshotTime: 500,
    });
    expect(trace.steps.map((s) => s.id)).toEqual(['a', 'b', 'server-step-7']);
    expect(trace.steps[0]?.toolCalls?.map((c) => c.id)).toEqual(['c1']);
    expect(trace.steps[2]).toMatchObject({ status: 'error', description: '列出项目表' });
    expect(trace.status).toBe('completed');
    expect(trace.completedAt).toBe(500);
    expect(trace.finalSummary).toBe('订单共 10 笔');
    expect(trace.thoughts.map((t) => t.id)).toEqual(['server-thought-cv-4']);
    expect(trace.diagnostics).toEqual([expect.objectContaining({ id: 'd', severity: 'info' })]);
  });

  it('applies partial completion from the view and removes an earlier note when it is gone', () => {
    const partial = convertServerView(
      { ...view, completionMode: 'partial' },
      { conversationId: 'cv', snapshotTime: 1 },
    );
    expect(partial.finalSummary).toContain(partialCompletionNote());
    expect(partial.diagnostics.some((d) => d.type === 'partial_completion')).toBe(true);
    const clean = convertServerView(view, { conversationId: 'cv', snapshotTime: 2, previous: partial });
    expect(clean.diagnostics.some((d) => d.type === 'partial_completion')).toBe(false);
  });

  it('converts a message trace with defaults', () => {
    const trace = convertMessageTrace(
      { status: 'weird', steps: [{ description: 'x', toolCalls: [{ name: 'executeQuery', result: '好' }] }] },
      { value: 'T1', confidence: 'high' },
      9,
    );
    expect(trace.status).toBe('executing');
    expect(trace.steps[0]).toMatchObject({ id: 'metadata-step-0', status: 'completed' });
    expect(trace.toolCalls[0]).toMatchObject({ id: 'metadata-tc-0-0', status: 'success' });
    expect(trace.taskType).toMatchObject({ value: 'T1' });
    expect(trace.taskType?.confidence).toBeUndefined();
  });
});

describe('choosing between versions', () => {
  const step = { id: 's', description: 'd', status: 'completed' as const, timestamp: 0 };
  const rich: ExecutionTrace = {
    ...emptyTrace('completed'),
    steps: [step, { ...step, id: 't' }],
    lastUpdatedAt: 10,
  };
  const poor: ExecutionTrace = {
    ...emptyTrace('completed'),
    steps: [step],
    finalSummary: '总结',
    lastUpdatedAt: 20,
  };

  it('scores traces', () => {
    expect(traceRichness(undefined)).toBe(-1);
    expect(traceRichness(rich)).toBe(40);
    expect(traceRichness(poor)).toBe(28);
  });

  it('the richer trace wins in the live store, the newer server trace in a merge', () => {
    expect(chooseLiveTrace(poor, rich)).toBe(rich);
    expect(chooseLiveTrace(rich, poor)).toBe(rich);
    // the server's trace is newer: it wins and takes the local summary it lacks
    const merged = mergeTraces({ ...rich, lastUpdatedAt: 30 }, poor);
    expect(merged?.steps).toHaveLength(2);
    expect(merged?.finalSummary).toBe('总结');
    expect(merged?.lastUpdatedAt).toBe(30);
    // an older server trace loses to a richer local one
    expect(mergeTraces({ ...poor, lastUpdatedAt: 1 }, { ...rich, lastUpdatedAt: 5 })?.steps).toHaveLength(2);
    expect(
      mergeTraces({ ...poor, lastUpdatedAt: 1 }, { ...poor, finalSummary: undefined })?.finalSummary,
    ).toBe('总结');
  });

  it('keeps the richer step list, the longer on a tie', () => {
    const withResult = [{ ...step, result: { success: true } }];
    expect(chooseSteps([step], withResult)).toBe(withResult);
    const longer = [step, step];
    expect(chooseSteps([step], longer)).toBe(longer);
    expect(chooseSteps(withResult, [step])).toBe(withResult);
  });
});
