import { describe, expect, it, beforeAll } from 'vitest';
import { messagesOfSession, slug } from './driver';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('a stored session after a reload', () => {
  it('keeps the trace each past run stored with its message, and strips the bracket tags', () => {
    const messages = messagesOfSession({
      id: 's1',
      goal: '看看订单',
      messages: [
        { role: 'user', content: '看看订单', timestamp: 10 },
        {
          role: 'assistant',
          content: '三行订单已查询。',
          timestamp: '20',
          executionTrace: {
            status: 'completed',
            finalSummary: '三行订单已查询。',
            steps: [
              {
                id: 'exec-step-1',
                description: '查询 orders 表',
                status: 'completed',
                toolCalls: [
                  { toolCallId: 'c1', name: 'executeQuery', input: { sql: 'SELECT 1' }, result: '3 行' },
                ],
              },
            ],
          },
          taskType: { value: 'A', source: 'server_router' },
        },
        { role: 'user', content: '[acceptance_rejected] 补充趋势', timestamp: 30 },
        { role: 'assistant', content: '   ', timestamp: 40 },
      ],
    });
    expect(messages.map((m) => [m.role, m.content])).toEqual([
      ['user', '看看订单'],
      ['assistant', '三行订单已查询。'],
      ['user', '补充趋势'],
    ]);
    expect(messages[1]).toMatchObject({
      id: 'server-s1-assistant-20-三行订单已查询',
      taskStatus: 'completed',
      executionTrace: { status: 'completed', taskType: { value: 'A' }, finalSummary: '三行订单已查询。' },
    });
    const trace = messages[1]?.executionTrace as { steps: { toolCalls: { tool: string }[] }[] };
    expect(trace.steps[0]?.toolCalls[0]?.tool).toBe('executeQuery');
  });

  it.each([
    ['Hello,  World!', 'hello-world'],
    ['查询 orders 表：前 10 行', '查询-orders-表-前-10-行'],
    ['!!!', ''],
    ['a'.repeat(30), 'a'.repeat(24)],
  ])('message id slug of %j', (text, expected) => {
    expect(slug(text)).toBe(expected);
  });
});
