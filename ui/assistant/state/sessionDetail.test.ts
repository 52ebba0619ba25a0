import { describe, expect, it } from 'vitest';
import type { Conversation, ConversationMessage } from './conversationStore';
import { detailLevel, mergeSessionDetail } from './sessionMerge';

const user = (id: string, content: string): ConversationMessage => ({
  id,
  role: 'user',
  content,
  timestamp: 1,
});
const ai = (id: string, content: string, extra: Partial<ConversationMessage> = {}): ConversationMessage => ({
  id,
  role: 'assistant',
  content,
  timestamp: 100,
  ...extra,
});

const localView = { steps: [{ id: 'local' }] };
const serverView = { steps: [{ id: 'server' }] };

function conversation(messages: ConversationMessage[], extra: Partial<Conversation> = {}): Conversation {
  return {
    id: 'c',
    title: '我的分析',
    messages,
    mode: 'agent',
    status: 'idle',
    createdAt: 1,
    updatedAt: 1,
    source: 'server',
    draftInput: '还没发出的话',
    serverSessionSnapshot: { detailStatus: 'full', executionView: localView, stateVersion: 3 },
    ...extra,
  };
}

const shown = [
  user('u1', '问题一'),
  ai('a1', '回答一', { taskStatus: 'completed' }),
  user('u2', '问题二'),
  ai('a2', '回答二', { taskStatus: 'completed' }),
];

describe('merging a session read into the conversation', () => {
  it.each([
    {
      name: 'a partial read with fewer messages leaves the messages and takes its level',
      level: 'partial' as const,
      server: [user('u2', '问题二'), ai('a2', '回答二（服务端）')],
      view: serverView,
      ids: ['u1', 'a1', 'u2', 'a2'],
      lastText: '回答二',
      detail: 'partial',
      executionView: serverView,
    },
    {
      name: 'a partial read without a view keeps the view the page holds',
      level: 'partial' as const,
      server: [...shown.slice(0, 3), ai('a2', '回答二（服务端）')],
      view: undefined,
      ids: ['u1', 'a1', 'u2', 'a2'],
      lastText: '回答二（服务端）',
      detail: 'partial',
      executionView: localView,
    },
    {
      name: 'a partial read with as many messages merges them like a full one',
      level: 'partial' as const,
      server: [...shown.slice(0, 3), ai('a2', '回答二（新）'), ai('a3', '补充')],
      view: serverView,
      ids: ['u1', 'a1', 'u2', 'a2', 'a3'],
      lastText: '补充',
      detail: 'partial',
      executionView: serverView,
    },
    {
      name: 'a status placeholder does not make a partial read longer',
      level: 'partial' as const,
      server: [
        user('u1', '问题一'),
        ai('a1', '回答一'),
        user('u2', '问题二'),
        ai('server-c-status', 'Agent 任务进行中。'),
      ],
      view: undefined,
      ids: ['u1', 'a1', 'u2', 'a2'],
      lastText: '回答二',
      detail: 'partial',
      executionView: localView,
    },
    {
      name: 'a full read with more messages replaces them, and its missing view is the truth',
      level: 'full' as const,
      server: [...shown, user('u3', '问题三'), ai('a3', '回答三')],
      view: undefined,
      ids: ['u1', 'a1', 'u2', 'a2', 'u3', 'a3'],
      lastText: '回答三',
      detail: 'full',
      executionView: undefined,
    },
    {
      name: 'an index-level read changes no messages and keeps the detail held',
      level: 'index' as const,
      server: [user('server-c-latest-user', '问题二'), ai('server-c-latest-assistant', '摘要')],
      view: undefined,
      ids: ['u1', 'a1', 'u2', 'a2'],
      lastText: '回答二',
      detail: 'full',
      executionView: localView,
    },
  ])('$name', ({ level, server, view, ids, lastText, detail, executionView }) => {
    const before = conversation(shown);
    const after = mergeSessionDetail(before, server, level, view, '服务端标题');
    expect(after.messages.map((m) => m.id)).toEqual(ids);
    expect(after.messages[after.messages.length - 1]?.content).toBe(lastText);
    expect(after.serverSessionSnapshot?.detailStatus).toBe(detail);
    expect(after.serverSessionSnapshot?.executionView).toEqual(executionView);
    // Never the user's title, the draft, nor the other snapshot fields.
    expect(after.title).toBe('我的分析');
    expect(after.draftInput).toBe('还没发出的话');
    expect(after.serverSessionSnapshot?.stateVersion).toBe(3);
  });

  it('names an unnamed conversation after the session and leaves an unchanged one as it was', () => {
    const unnamed = conversation(shown, { title: '新对话' });
    expect(mergeSessionDetail(unnamed, shown, 'partial', localView, '服务端标题').title).toBe('服务端标题');
    const same = conversation(shown, {
      serverSessionSnapshot: { detailStatus: 'partial', executionView: localView },
    });
    expect(mergeSessionDetail(same, [user('u1', '问题一')], 'partial', localView)).toBe(same);
  });

  it('keeps the richer step list and the trace the merge picks when pairing', () => {
    const rich = [
      {
        id: 's',
        description: 'd',
        status: 'completed',
        timestamp: 1,
        toolCalls: [{ id: 't' }],
        result: { success: true },
      },
    ];
    const poor = [{ id: 's', description: 'd', status: 'completed', timestamp: 1 }];
    const localTrace = {
      status: 'completed',
      steps: rich,
      toolCalls: [],
      thoughts: [],
      diagnostics: [{ id: 'g' }],
      lastUpdatedAt: 50,
    };
    const serverTrace = {
      status: 'completed',
      steps: poor,
      toolCalls: [],
      thoughts: [],
      diagnostics: [],
      lastUpdatedAt: 10,
    };
    const before = conversation([ai('a', '答', { executionSteps: rich, executionTrace: localTrace })]);
    const after = mergeSessionDetail(
      before,
      [ai('a', '答', { executionSteps: poor, executionTrace: serverTrace })],
      'full',
    );
    expect(after.messages[0]?.executionSteps).toEqual(rich);
    expect(after.messages[0]?.executionTrace).toMatchObject({
      steps: rich,
      diagnostics: [{ id: 'g' }],
      lastUpdatedAt: 50,
    });
  });

  it.each([
    ['index', 'index'],
    ['partial', 'partial'],
    ['full', 'full'],
    [undefined, 'full'],
    ['summary', 'full'],
  ])('reads the level %s as %s', (value, want) => {
    expect(detailLevel(value)).toBe(want);
  });
});
