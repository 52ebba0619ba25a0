import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startConnectedServer, stopServer } from '../../workbench/state/connectedServer';
import type { TestServer } from '../../workbench/state/realServer';
import { useTabStore } from '../../workbench/state/tabStore';
import { useToastStore } from '../../workbench/state/toastStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';
import { historyRecordToResult, type HistoryRecord } from '../results/historyResult';
import { openHistoryEntry, resetQueryHistoryStore, useQueryHistoryStore } from './historyStore';

describe('history record to result', () => {
  const base: HistoryRecord = {
    id: 7,
    sqlText: 'SELECT 1',
    rowCount: 1,
    duration: 12,
    timestamp: 1700000000000,
    status: 'success',
    connectionId: 'c1',
    logviewUrl: null,
  };

  it.each([
    ['both texts', { columnsJson: '[{"name":"a","type":"BIGINT"}]', rowsJson: '[{"a":1}]' }, 1, 1],
    ['rows left out of a list answer', { columnsJson: '[{"name":"a"}]', rowsJson: null }, 1, 0],
    ['no texts at all', {}, 0, 0],
    ['empty texts', { columnsJson: '', rowsJson: '' }, 0, 0],
  ])('%s', (_, texts, columns, rows) => {
    const result = historyRecordToResult({ ...base, ...texts });
    expect(result.columns).toHaveLength(columns);
    expect(result.rows).toHaveLength(rows);
    expect(result).toMatchObject({ id: '7', sql: 'SELECT 1', timestamp: 1700000000000, status: 'success' });
  });

  it.each([
    ['broken JSON', { columnsJson: '[{' }],
    ['rows that are not a list', { rowsJson: '{"a":1}' }],
  ])('refuses %s', (_, texts) => {
    expect(() => historyRecordToResult({ ...base, ...texts })).toThrow();
  });
});

describe('query history against the backend', () => {
  let server: TestServer;
  const history = () => useQueryHistoryStore.getState();
  const limits = () =>
    server.requests
      .filter((r) => r.includes('/storage/history?'))
      .map((r) => new URL(r.split(' ')[1]!, 'http://x').searchParams.get('limit'));

  async function run(count: number, from = 0) {
    for (let i = 0; i < count; i += 1)
      await useQueryExecutionStore.getState().executeQuery(`SELECT ${from + i} AS n`);
  }

  beforeAll(async () => {
    server = await startConnectedServer();
  }, 60_000);

  afterAll(() => stopServer(server));

  beforeEach(() => {
    vi.stubGlobal('fetch', server.fetch);
    resetQueryHistoryStore();
    useToastStore.setState({ toasts: [] });
    useTabStore.setState({ tabs: [], activeTabId: '' });
    server.requests.length = 0;
  });

  it('pages by re-reading from the start with a growing limit', async () => {
    await history().refreshHistory();
    expect(history()).toMatchObject({ queryHistory: [], hasMoreHistory: false, historyPage: 0 });

    // Exactly one page keeps "Load More..." offered; the next load asks for 40.
    await run(20);
    await history().refreshHistory();
    expect(history().queryHistory).toHaveLength(20);
    expect(history()).toMatchObject({ hasMoreHistory: true, historyPage: 1 });
    await history().loadMoreHistory();
    expect(history().queryHistory).toHaveLength(20);
    expect(history()).toMatchObject({ hasMoreHistory: false, historyPage: 2 });

    await run(5, 20);
    await history().refreshHistory();
    await history().loadMoreHistory();
    expect(history().queryHistory).toHaveLength(25);
    expect(history().queryHistory[0]?.sql).toContain('SELECT 24');
    expect(history().hasMoreHistory).toBe(false);
    expect(limits()).toEqual(['20', '20', '40', '20', '40']);
  }, 60_000);

  it('opens an entry with its rows, and the list copy when they cannot be fetched', async () => {
    await run(1, 100);
    await history().refreshHistory();
    const entry = history().queryHistory[0]!;
    expect(entry.rows).toEqual([]);
    await openHistoryEntry(entry);
    const tab = useTabStore.getState().tabs[0];
    expect(tab?.type).toBe('history-result');
    expect(tab?.historyResult).toMatchObject({ sql: entry.sql, rows: [{ n: 100 }] });

    useTabStore.setState({ tabs: [], activeTabId: '' });
    useToastStore.setState({ toasts: [] });
    await openHistoryEntry({ ...entry, id: 'no-such-run' });
    expect(useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`)).toEqual([
      expect.stringMatching(/^error:Failed to load history: No history record/),
    ]);
    expect(useTabStore.getState().tabs[0]?.historyResult).toMatchObject({ id: 'no-such-run', rows: [] });
  }, 30_000);
});
