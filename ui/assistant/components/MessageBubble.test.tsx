import { cleanup, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MessageBubble } from './MessageBubble';
import type { ConversationMessage } from '../state/conversationStore';
import { emptyTrace, type TraceStep } from '../trace/types';

afterEach(cleanup);
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const steps: TraceStep[] = [
  {
    id: 's1',
    description: '查询 orders 表',
    status: 'completed',
    timestamp: 1,
    duration: 1500,
    tool: 'executeQuery',
    toolCalls: [
      {
        id: 'c1',
        tool: 'executeQuery',
        args: { sql: 'SELECT * FROM orders' },
        status: 'success',
        timestamp: 1,
        resultSummary: '查询 orders 表返回 10 行',
        sqlPreview: 'SELECT * FROM orders',
      },
    ],
  },
  { id: 's2', description: '完成任务总结', status: 'running', timestamp: 2 },
];

function assistant(extra: Partial<ConversationMessage>): ConversationMessage {
  return { id: 'm', role: 'assistant', content: '完成', timestamp: 0, taskStatus: 'completed', ...extra };
}

describe('message bubble', () => {
  it('shows the steps of a message without a trace as the step list, instead of its bare results', () => {
    render(
      <MessageBubble
        message={assistant({
          executionSteps: steps,
          queryResult: { columns: [{ name: 'a' }], rows: [{ a: 1 }], rowCount: 1 },
          chartConfig: { chartType: 'line' },
          toolCalls: [{ id: 'c1', name: 'executeQuery', status: 'success' }],
        })}
      />,
    );
    const list = screen.getByTestId('ai-message-steps');
    const rows = screen.getAllByTestId('agent-step');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/已完成.*查询 orders 表.*1\.5s/),
      expect.stringMatching(/执行中.*完成任务总结/),
    ]);
    expect(list.textContent).toContain('查询 orders 表返回 10 行');
    expect(screen.queryByTestId('ai-query-result')).toBeNull();
    expect(screen.queryByTestId('ai-chart-config')).toBeNull();
    expect(screen.queryByText(/工具调用 \(/)).toBeNull();
    expect(screen.queryByTestId('agent-trace')).toBeNull();
  });

  it('shows the steps once, in the trace, when the message has one', () => {
    render(
      <MessageBubble
        message={assistant({ executionSteps: steps, executionTrace: { ...emptyTrace('completed'), steps } })}
      />,
    );
    expect(screen.getByTestId('agent-trace')).toBeTruthy();
    expect(screen.queryByTestId('ai-message-steps')).toBeNull();
    expect(screen.getAllByTestId('agent-step')).toHaveLength(2);
  });

  it.each([
    ['an empty list', []],
    ['records that are no steps', [null, 'x', { description: 'no id' }]],
  ])('keeps the results of a message whose steps are %s', (_name, junk) => {
    render(
      <MessageBubble
        message={assistant({
          executionSteps: junk,
          queryResult: { columns: [{ name: 'a' }], rows: [{ a: 1 }], rowCount: 1 },
          chartConfig: { chartType: 'bar', xAxis: 'a' },
        })}
      />,
    );
    expect(screen.queryByTestId('ai-message-steps')).toBeNull();
    expect(screen.getByTestId('ai-query-result')).toBeTruthy();
    expect(screen.getByTestId('ai-chart-config').textContent).toBe('图表: bar');
  });
});
