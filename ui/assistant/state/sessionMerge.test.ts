import { describe, expect, it, beforeAll } from 'vitest';
import type { Conversation, ConversationMessage } from './conversationStore';
import { mergeDetailMessages, messageMatchScore, pendingConversations, reduceDetail } from './sessionMerge';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const user = (id: string, content: string, timestamp = 1): ConversationMessage => ({
  id,
  role: 'user',
  content,
  timestamp,
});
const ai = (id: string, content: string, extra: Partial<ConversationMessage> = {}): ConversationMessage => ({
  id,
  role: 'assistant',
  content,
  timestamp: 100,
  ...extra,
});

describe('pairing local and server messages', () => {
  it('pairs a server answer without an id with the local placeholder of the same content (60 + 10)', () => {
    const local = [
      user('u1', '看看 orders'),
      ai('msg-1-ai', '查询完毕', { taskStatus: 'completed', timestamp: 5 }),
    ];
    const server = [user('u1', '看看 orders'), ai('server-s-assistant-9-x', '查询完毕', { timestamp: 9 })];
    // 60 for the content, 30 same index of equal lists, 20 same distance from the end, 10 last
    expect(messageMatchScore(local[1]!, local, server[1]!, server)).toBe(120);
    const onlyContent = [ai('a', 'x'), ai('msg-1-ai', '查询完毕', { taskStatus: 'completed', timestamp: 5 })];
    expect(messageMatchScore(onlyContent[1]!, onlyContent, server[1]!, server)).toBe(60 + 20 + 10);
    const merged = mergeDetailMessages(local, server);
    expect(merged.map((m) => m.id)).toEqual(['u1', 'msg-1-ai']);
    expect(merged[1]).toMatchObject({ taskStatus: 'completed', timestamp: 9 });
  });

  it('ignores candidates without run output and pairs nothing below 70', () => {
    const plain = ai('msg-2-ai', '你好');
    expect(messageMatchScore(plain, [plain], ai('s', '你好'), [ai('s', '你好')])).toBe(0);
    const local = [user('u1', 'q'), ai('msg-3-ai', '旧的', { taskStatus: 'running', timestamp: 1 })];
    const server = [user('u1', 'q'), ai('srv', '新的'), ai('srv2', '更新的')];
    // indexes differ and contents differ: 20 at most, not paired
    expect(mergeDetailMessages(local, server).map((m) => m.id)).toEqual(['u1', 'srv', 'srv2']);
  });

  it('keeps the local messages when the read brings fewer', () => {
    const local = [user('u1', 'a'), ai('m1', 'b', { taskStatus: 'completed' }), user('u2', 'c')];
    expect(mergeDetailMessages(local, [user('u1', 'a')])).toEqual(local);
  });

  it('fills what the server lacks from the local message of the same id', () => {
    const local = [ai('m1', '', { executionTrace: { steps: [] }, sql: 'SELECT 1' })];
    const merged = mergeDetailMessages(local, [ai('m1', '答案')]);
    expect(merged[0]).toMatchObject({ content: '答案', sql: 'SELECT 1', executionTrace: { steps: [] } });
  });
});

function conv(id: string, extra: Partial<Conversation> = {}): Conversation {
  return {
    id,
    title: id,
    mode: 'agent',
    status: 'idle',
    createdAt: 0,
    updatedAt: 0,
    source: 'server',
    serverSessionSnapshot: { detailStatus: 'full', executionView: {} },
    messages: [ai(`${id}-a`, 'x', { executionTrace: { steps: [] }, executionSteps: [] })],
    ...extra,
  };
}

describe('detail limit', () => {
  it('lets go of the unprotected conversations past ten held in detail', () => {
    const list = Array.from({ length: 11 }, (_, i) => conv(`c${i}`));
    // c0 was active long ago; c1..c10 are the last ten active ones
    const recent = list.slice(1).map((c) => c.id);
    const out = reduceDetail(list, 'c10', recent);
    expect(out[0]?.serverSessionSnapshot).toEqual({ detailStatus: 'index' });
    expect(out[0]?.messages[0]).not.toHaveProperty('executionTrace');
    expect(out.slice(1).every((c) => c.serverSessionSnapshot?.detailStatus === 'full')).toBe(true);
  });

  it('keeps running conversations and those waiting for the user, and does nothing at ten', () => {
    const list = [
      conv('run', { status: 'running' }),
      conv('ask', {
        serverSessionSnapshot: { detailStatus: 'partial', pendingClarification: { id: 'q' } },
      }),
      ...Array.from({ length: 9 }, (_, i) => conv(`c${i}`)),
    ];
    const out = reduceDetail(list, null, []);
    expect(
      out.filter((c) => c.serverSessionSnapshot?.detailStatus === 'index').map((c) => c.id),
    ).toHaveLength(9);
    expect(out[0]).toBe(list[0]);
    expect(out[1]).toBe(list[1]);
    expect(reduceDetail(list.slice(0, 10), null, [])).toEqual(list.slice(0, 10));
  });
});

describe('pending conversations', () => {
  it('lists other agent conversations whose run or snapshot waits for the user', () => {
    const list = [
      conv('active', { serverSessionSnapshot: { pendingConfirmationIds: ['x'] } }),
      conv('confirm', { serverSessionSnapshot: { pendingConfirmationIds: ['c1'] } }),
      conv('live'),
      conv('done', { serverSessionSnapshot: { pendingConfirmationIds: [] } }),
    ];
    const ids = pendingConversations(list, 'active', (id) => id === 'live').map((c) => c.id);
    expect(ids).toEqual(['confirm', 'live']);
  });
});
