import { act, cleanup, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MessageBubble } from './MessageBubble';
import { chatsToStore, loadStoredChats, type ConversationMessage } from '../state/conversationStore';
import { coded, type MessageText } from '../state/messageText';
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

describe('texts the page words itself', () => {
  afterEach(async () => {
    await i18n.changeLanguage('zh-CN');
  });

  async function switchTo(locale: string): Promise<void> {
    await act(async () => {
      await i18n.changeLanguage(locale);
    });
  }

  it.each<[string, MessageText, string, string]>([
    [
      'acceptance',
      { key: 'agentRunText.accepted', prefix: '✅ ' },
      '✅ 用户已接受本次执行结果。',
      '✅ The user accepted this result.',
    ],
    [
      'a named tool',
      { key: 'agentRunText.rejectedTool', values: { tool: 'executeQuery' }, prefix: '⏸️ ' },
      '⏸️ 已拒绝执行 executeQuery。',
      '⏸️ Declined running executeQuery.',
    ],
    [
      'the default tool name, itself a code',
      {
        key: 'agentRunText.approvedTool',
        values: { tool: { key: 'agentRunText.currentAction' } },
        prefix: '✅ ',
      },
      '✅ 已批准执行 当前操作。',
      '✅ Approved running the current action.',
    ],
  ])('a confirmation note on %s follows a switch', async (_name, code, zh, en) => {
    const { content, contentText } = coded(code);
    render(
      <MessageBubble message={assistant({ confirmationNote: content, confirmationNoteText: contentText })} />,
    );
    expect(screen.getByTestId('ai-confirmation-note').textContent).toBe(zh);
    await switchTo('en-US');
    expect(screen.getByTestId('ai-confirmation-note').textContent).toBe(en);
  });

  const processing: MessageText = { key: 'agentRunText.processing' };
  it.each<[string, Partial<ConversationMessage>, string, string]>([
    [
      'a message kept before codes',
      { content: '**错误:** 连接已断开' },
      '错误: 连接已断开',
      '错误: 连接已断开',
    ],
    ['a coded message', coded(processing), '正在处理请求…', 'Processing the request…'],
    [
      'a coded message with notes appended by the run',
      { content: `${coded(processing).content}\n\n*⚠️ 守卫终止: 连接已断开*`, contentText: processing },
      '正在处理请求…\n⚠️ 守卫终止: 连接已断开',
      'Processing the request…\n⚠️ Stopped by a guard: 连接已断开',
    ],
    [
      'a message whose code is not one (junk from storage)',
      { content: '三行订单已查询。', contentText: { key: 3, values: null } },
      '三行订单已查询。',
      '三行订单已查询。',
    ],
    [
      'a note after a partly streamed answer',
      {
        content: '前两行如下\n\n*已停止*',
        contentText: { key: 'assistant.stopped', prefix: '*', suffix: '*' },
      },
      '前两行如下\n已停止',
      '前两行如下\nStopped',
    ],
    [
      'a message whose text another writer replaced',
      { content: '三行订单已查询。', contentText: processing },
      '三行订单已查询。',
      '三行订单已查询。',
    ],
  ])('%s', async (_name, fields, zh, en) => {
    const { container } = render(<MessageBubble message={assistant(fields)} />);
    const bubble = () => container.querySelector('.orrin-bubble-assistant')?.textContent;
    expect(bubble()).toBe(zh);
    await switchTo('en-US');
    expect(bubble()).toBe(en);
  });

  it('keeps its code through the chats kept in local storage', async () => {
    const stored = chatsToStore(
      [
        {
          id: 'c1',
          title: 't',
          mode: 'chat',
          source: 'local',
          status: 'idle',
          createdAt: 1,
          updatedAt: 1,
          messages: [assistant(coded({ key: 'assistant.stopped', prefix: '*', suffix: '*' }))],
        },
      ],
      30,
      100,
    );
    const [chat] = loadStoredChats(JSON.stringify(stored));
    await i18n.changeLanguage('en-US');
    const { container } = render(<MessageBubble message={chat?.messages[0] as ConversationMessage} />);
    expect(container.querySelector('.orrin-bubble-assistant em')?.textContent).toBe('Stopped');
  });
});
