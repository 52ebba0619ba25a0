import { describe, expect, it, beforeAll } from 'vitest';
import { chatsToStore, loadStoredChats, persistChats, type Conversation } from './conversationStore';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function chat(i: number, messages: number, extra: Partial<Conversation> = {}): Conversation {
  return {
    id: `chat-${i}`,
    title: `t${i}`,
    messages: Array.from({ length: messages }, (_, m) => ({
      id: `m${i}-${m}`,
      role: m % 2 ? 'assistant' : 'user',
      content: `message ${m}`,
      timestamp: m,
    })),
    mode: 'chat',
    status: 'idle',
    createdAt: i,
    updatedAt: i,
    source: 'local',
    ...extra,
  };
}

/** A storage that refuses writes longer than `limit` characters, as a full quota does. */
function smallStorage(limit: number): Storage & { value: () => string | null } {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => {
      if (v.length > limit) throw new DOMException('quota', 'QuotaExceededError');
      data.set(k, v);
    },
    value: () => data.get('dravik-ai-conversations') ?? null,
  };
}

describe('stored chats', () => {
  it('keeps the 30 most recently updated local chats with their last 100 messages', () => {
    const all = [
      ...Array.from({ length: 35 }, (_, i) => chat(i, 120)),
      chat(100, 2, { mode: 'agent' }),
      chat(101, 2, { serverSessionSnapshot: { detailStatus: 'index' } }),
    ];
    const kept = chatsToStore(all, 30, 100);
    expect(kept).toHaveLength(30);
    expect(kept[0]?.id).toBe('chat-34');
    expect(kept.every((c) => c.messages.length === 100)).toBe(true);
    expect(kept[0]?.messages[0]?.id).toBe('m34-20');
    expect(kept.some((c) => c.id === 'chat-100' || c.id === 'chat-101')).toBe(false);
  });

  it('falls back to 10 chats of 50 messages when the quota is exceeded, then to nothing', () => {
    const all = Array.from({ length: 35 }, (_, i) => chat(i, 120));
    const roomy = smallStorage(200_000);
    persistChats(all, roomy);
    const fallback = JSON.parse(roomy.value() ?? '[]') as Conversation[];
    expect(fallback).toHaveLength(10);
    expect(fallback.every((c) => c.messages.length === 50)).toBe(true);

    const tiny = smallStorage(10);
    persistChats(all, tiny);
    expect(tiny.value()).toBeNull();
  });

  it('loads unreadable text as no chats and drops what is not a local chat', () => {
    expect(loadStoredChats('{not json')).toEqual([]);
    expect(loadStoredChats('{"a":1}')).toEqual([]);
    const loaded = loadStoredChats(
      JSON.stringify([
        { id: 'a', messages: [], createdAt: 1, status: 'running' },
        { id: 'b', mode: 'agent', messages: [], createdAt: 2 },
        { id: 'c', messages: [], createdAt: 3, serverSessionSnapshot: {} },
      ]),
    );
    expect(loaded.map((c) => [c.id, c.mode, c.status, c.source])).toEqual([['a', 'chat', 'idle', 'local']]);
  });
});
