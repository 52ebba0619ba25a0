import { afterEach, beforeEach, describe, expect, it, vi, beforeAll } from 'vitest';
import { createApiClient } from '../../api/client';
import { resetCatalogStore } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { startConnectedServer, stopServer } from '../../workbench/state/connectedServer';
import type { TestServer } from '../../workbench/state/realServer';
import { useToastStore } from '../../workbench/state/toastStore';
import { MAX_LOG_LINES, useQueryExecutionStore, type LogLine } from './queryExecutionStore';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

let server: TestServer;

beforeEach(async () => {
  resetCatalogStore();
  useToastStore.setState({ toasts: [] });
  useQueryExecutionStore.setState({ executions: [], latestExecution: null, cancelledIds: new Set() });
  server = await startConnectedServer();
});

afterEach(() => stopServer(server));

const store = () => useQueryExecutionStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

describe('queryExecutionStore against the backend', () => {
  it('runs a statement to its result', async () => {
    await store().executeQuery("SELECT 1 AS one, 'a' AS s");
    const record = store().latestExecution;
    expect(record?.status).toBe('success');
    expect(record?.progress).toBe(100);
    expect(record?.sqlType).toBe('DQL');
    expect(record?.sql).toBe("SELECT 1 AS one, 'a' AS s;");
    expect(record?.instanceId).toBeTruthy();
    expect(record?.result?.rows).toEqual([{ one: 1, s: 'a' }]);
    expect(record?.result?.columns.map((c) => c.name)).toEqual(['one', 's']);
    expect(record?.result?.id).toBe(record?.instanceId);
    expect(record?.stages.every((s) => s.status === 'completed' && s.progress === 100)).toBe(true);
    expect(toasts()).toEqual(['success:查询完成，返回 1 行结果']);
  });

  it('records a failure with the engine text', async () => {
    await store().executeQuery('SELECT * FROM missing_table');
    const record = store().latestExecution;
    expect(record?.status).toBe('error');
    expect(record?.error).toContain('missing_table');
    expect(record?.endTime).toBeGreaterThan(0);
    expect(toasts()[0]).toMatch(/^error:查询失败：.*missing_table/);
  });

  it('stops a run cancelled while still submitting once its job is known, and ignores its later success', async () => {
    const run = store().executeQuery('SELECT 42 AS answer');
    const id = store().latestExecution?.id ?? '';
    await store().cancelQuery(id);
    // Nothing to name yet: the cancel goes out when the submission answers with the job.
    expect(server.requests.some((r) => r.includes('/cancel'))).toBe(false);
    await run;
    const record = store().executions.find((r) => r.id === id);
    expect(record?.status).toBe('cancelled');
    expect(record?.result).toBeUndefined();
    await vi.waitFor(() => expect(server.requests.filter((r) => r.includes('/cancel'))).toHaveLength(1));
    expect(toasts()).toEqual(['info:查询已取消']);
  });

  it('cancels a running job on the backend', async () => {
    const run = store().executeQuery(
      'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) SELECT count(*) FROM c',
    );
    await vi.waitFor(() => expect(store().latestExecution?.instanceId).toBeTruthy());
    const record = store().latestExecution;
    await store().cancelQuery(record?.id ?? '');
    await run;
    expect(server.requests.some((r) => r.includes(`/api/v1/queries/${record?.instanceId}/cancel`))).toBe(
      true,
    );
    const status = await createApiClient().getInstanceStatus<{ terminationStatus: string }>(
      record?.instanceId ?? '',
    );
    expect(status.terminationStatus).toBe('Cancelled');
    expect(store().latestExecution?.status).toBe('cancelled');
  });

  it('stops a three-statement script at its failing second statement', async () => {
    await store().executeQuery('SELECT 1; SELECT * FROM missing_table; SELECT 3;');
    expect(store().executions).toHaveLength(2);
    expect(store().executions.map((r) => r.status)).toEqual(['error', 'success']);
    const messages = toasts();
    expect(messages[0]).toBe('info:开始执行 3 条 SQL 语句...');
    expect(messages[1]).toMatch(/^error:第 2 条语句执行失败：.*missing_table/);
    expect(messages[2]).toBe('error:1 条成功，1 条失败');
    expect(messages).toHaveLength(3);
  });

  it('runs several executions at once, each on its own record', async () => {
    const client = useConnectionStore.getState().getClient();
    if (!client) throw new Error('no client');
    const outcomes = await Promise.all(
      [1, 2, 3].map((n) => store().executeSingleQuery(`SELECT ${n} AS n`, client)),
    );
    expect(outcomes).toEqual([1, 2, 3].map(() => ({ success: true, rowCount: 1 })));
    const byValue = store()
      .executions.map((r) => r.result?.rows[0]?.n)
      .sort();
    expect(byValue).toEqual([1, 2, 3]);
  });
});

describe('queryExecutionStore without a usable connection', () => {
  it.each([
    ['no context', null, '请先连接数据库'],
    [
      'a context whose connection is gone',
      { connectionId: 'gone', projectName: 'p' },
      '当前连接已断开，请重新连接',
    ],
  ])('%s', async (_what, context, message) => {
    useConnectionStore.setState({ currentContext: context });
    await store().executeQuery('SELECT 1');
    expect(toasts()).toEqual([`error:${message}`]);
    expect(store().executions).toHaveLength(0);
    expect(useConnectionStore.getState().currentContext).toBeNull();
  });

  it('says there is nothing to run for comments only', async () => {
    await store().executeQuery('-- nothing');
    expect(toasts()).toEqual(['error:没有可执行的 SQL 语句']);
  });
});

describe('log lines', () => {
  it('replaces on snapshot and keeps at most the newest lines', () => {
    useQueryExecutionStore.setState({
      executions: [
        {
          id: 'e1',
          sql: 's',
          status: 'running',
          progress: 0,
          startTime: 0,
          connectionId: 'c',
          sqlType: 'DQL',
          stages: [],
        },
      ],
    });
    const line = (n: number): LogLine => ({ tsMs: n, level: 'INFO', logger: 'l', message: `m${n}` });
    store().setLogSnapshot('e1', [line(1), line(2)]);
    expect(store().executions[0]?.logs?.map((l) => l.tsMs)).toEqual([1, 2]);
    store().setLogSnapshot(
      'e1',
      Array.from({ length: MAX_LOG_LINES }, (_, i) => line(i)),
    );
    store().appendLog('e1', line(9999));
    const logs = store().executions[0]?.logs ?? [];
    expect(logs).toHaveLength(MAX_LOG_LINES);
    expect(logs[0]?.tsMs).toBe(1);
    expect(logs.at(-1)?.tsMs).toBe(9999);
  });
});
