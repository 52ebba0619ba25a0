import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MessageBubble } from '../../components/MessageBubble';
import type { ConversationMessage } from '../../state/conversationStore';
import { messageToolCalls, toolCallCounts } from './MessageToolCalls';

afterEach(cleanup);
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const calls = [
  {
    id: 'c1',
    tool: 'executeQuery',
    args: { sql: 'SELECT 1' },
    status: 'success',
    duration: 1500,
    result: { rows: 1 },
  },
  { id: 'c2', name: 'listTables', input: {}, status: 'running' },
  {
    id: 'c3',
    tool: 'getTableSchema',
    args: { table: 'orders' },
    status: 'error',
    result: '表不存在',
    error: 'no such table: orders',
  },
  { id: 'c4', tool: 'saveReport', args: {}, status: 'failed' },
];

function message(extra: Partial<ConversationMessage>): ConversationMessage {
  return { id: 'm', role: 'assistant', content: '结果如下', timestamp: 0, taskStatus: 'completed', ...extra };
}

describe('tool calls of a message without steps', () => {
  it('counts running, successful and failed calls', () => {
    expect(toolCallCounts(messageToolCalls(calls))).toEqual({ running: 1, success: 1, failed: 2 });
    expect(messageToolCalls('nope')).toEqual([]);
  });

  it('shows the card with its counts and each call with arguments, result and error', () => {
    render(<MessageBubble message={message({ toolCalls: calls })} />);
    const card = screen.getByTestId('message-tool-calls');
    expect(card.textContent).toContain('工具调用 (4)');
    expect(card.textContent).toContain('1 运行中');
    expect(card.textContent).toContain('1 成功');
    expect(card.textContent).toContain('2 失败');
    const items = screen.getAllByTestId('message-tool-call');
    expect(items).toHaveLength(4);
    const [ok, , failed] = items as [HTMLElement, HTMLElement, HTMLElement];
    expect(within(ok).getByTestId('message-tool-name').style.color).toBe('rgb(76, 175, 80)');
    expect(ok.textContent).toContain('1.5s');
    expect(ok.textContent).toContain('参数');
    expect(ok.textContent).toContain('"sql": "SELECT 1"');
    expect(ok.textContent).toContain('结果');
    expect(ok.textContent).toContain('"rows": 1');
    fireEvent.click(within(failed).getByText('getTableSchema'));
    expect(failed.textContent).toContain('错误');
    expect(failed.textContent).toContain('表不存在');
    expect(failed.textContent).toContain('错误详情');
    expect(failed.textContent).toContain('no such table: orders');
  });

  it.each([
    [
      'steps of its own',
      { executionSteps: [{ id: 's', description: 'd', status: 'completed', timestamp: 0 }] },
    ],
    [
      'a trace with steps',
      {
        executionTrace: {
          status: 'completed',
          steps: [{ id: 's', description: 'd', status: 'completed', timestamp: 0 }],
          toolCalls: [],
          thoughts: [],
          diagnostics: [],
        },
      },
    ],
    ['no tool calls', { toolCalls: [] }],
  ])('shows no card for a message with %s', (_name, extra) => {
    render(<MessageBubble message={message({ toolCalls: calls, ...extra })} />);
    expect(screen.queryByTestId('message-tool-calls')).toBeNull();
  });
});
