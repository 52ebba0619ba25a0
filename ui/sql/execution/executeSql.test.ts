import { afterEach, beforeEach, describe, expect, it, vi, beforeAll } from 'vitest';
import type { ApiClient } from '../../api/client';
import { QueryCancelledError, QueryExecutionError } from '../../api/errors';
import { executeSQL, type BackendStage } from './executeSql';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

interface Script {
  type?: string;
  statuses: Array<{ status: string; terminationStatus?: string } | Error>;
  stages?: BackendStage[][];
  fetch?: Array<{ message: string; boundaryPercent: number; rowsRead: number; rowsTotal: number } | null>;
  resultDelayMs?: number;
  result?: unknown;
  resultError?: Error;
}

// A client that answers from a script; the driver's timing is what these tests look at.
function scriptedClient(script: Script) {
  const calls: string[] = [];
  let polls = 0;
  let fetches = 0;
  const client = {
    getConnectionId: () => 'c1',
    submitSQL: () => Promise.resolve({ instanceId: 'i1', logviewUrl: 'lv', type: script.type ?? 'job' }),
    getInstanceStatus: () => {
      calls.push('status');
      const next = script.statuses[Math.min(polls, script.statuses.length - 1)];
      polls += 1;
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    },
    getInstanceProgress: () => Promise.resolve(script.stages?.[polls - 1] ?? []),
    getFetchStatus: () => {
      calls.push('fetch-status');
      const next = script.fetch?.[Math.min(fetches, (script.fetch?.length ?? 1) - 1)] ?? null;
      fetches += 1;
      return Promise.resolve(next);
    },
    getQueryResult: (_id: string, sql?: string) => {
      calls.push(sql ? 'result+sql' : 'result');
      return new Promise((resolve, reject) =>
        setTimeout(
          () =>
            script.resultError
              ? reject(script.resultError)
              : resolve(script.result ?? { columns: [], rows: [], rowCount: 0 }),
          script.resultDelayMs ?? 0,
        ),
      );
    },
  };
  return { client: client as unknown as ApiClient, calls };
}

type Report = [string, number];

async function drive(script: Script) {
  const { client, calls } = scriptedClient(script);
  const reports: Report[] = [];
  const promise = executeSQL(client, 'SELECT 1;', (m, p) => reports.push([m, p]), 'proj');
  const settled = promise.then(
    (value) => ({ value, error: undefined }),
    (error: unknown) => ({ value: undefined, error }),
  );
  await vi.runAllTimersAsync();
  return { ...(await settled), reports, calls };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('executeSQL', () => {
  it('goes from 5 % straight to 95 % and 100 % for a result marked desc', async () => {
    const { value, reports, calls } = await drive({
      type: 'desc',
      statuses: [],
      result: { columns: [], rows: [{ a: 1 }], rowCount: 1 },
    });
    expect(reports.map((r) => r[1])).toEqual([0, 5, 95, 100]);
    expect(calls).toEqual(['result+sql']);
    expect(value).toMatchObject({ rowCount: 1, instanceId: 'i1', logviewUrl: 'lv' });
  });

  it('rises one point a second from 6 without stage information and stops at 58', async () => {
    const running = Array.from({ length: 60 }, () => ({ status: 'RUNNING' }));
    const { reports } = await drive({
      statuses: [...running, { status: 'TERMINATED', terminationStatus: 'Success' }],
    });
    const polling = reports.filter((r) => r[0].startsWith('执行中'));
    expect(polling.slice(0, 3).map((r) => r[1])).toEqual([6, 7, 8]);
    expect(polling[0]?.[0]).toBe('执行中 [RUNNING, 1s, no stage info]');
    expect(polling.at(-1)?.[1]).toBe(58);
    expect(Math.max(...polling.map((r) => r[1]))).toBe(58);
  });

  it('takes the stage average while stages are known', async () => {
    const { reports } = await drive({
      statuses: [{ status: 'Running' }, { status: 'Terminated', terminationStatus: 'Success' }],
      stages: [
        [
          { name: 'M1', finishedPercentage: 50 },
          { name: 'M2', finishedPercentage: 25 },
        ],
      ],
    });
    expect(reports).toContainEqual(['执行中 [Running, 1s, stages avg 37.5%]', Math.floor(5 + 37.5 * 0.55)]);
  });

  it('reports the download every 600 ms until the result arrives', async () => {
    const { reports } = await drive({
      statuses: [{ status: 'TERMINATED', terminationStatus: 'Success' }],
      fetch: [null, { message: '拉取结果中', boundaryPercent: 60, rowsRead: 50000, rowsTotal: 0 }],
      resultDelayMs: 1500,
    });
    const download = reports.slice(reports.findIndex((r) => r[1] === 5) + 1);
    expect(download).toEqual([
      ['拉取结果中... [等待状态, 0s]', 60],
      ['拉取结果中 [1s]', 84],
      ['完成', 100],
    ]);
  });

  it('waits for scheduling with its own message and fails after 600 polls', async () => {
    const { error, reports } = await drive({ statuses: [{ status: 'QUEUED' }] });
    expect(reports[2]).toEqual(['等待 VEXA 调度 [QUEUED, 1s]', 5]);
    expect((error as Error).message).toBe('查询超时（最终状态: QUEUED）');
  });

  it('retries failing status requests and gives up after 600 polls', async () => {
    const { error, reports } = await drive({ statuses: [new Error('offline')] });
    expect(reports[2]).toEqual(['轮询状态失败，重试中... (已用 1s)', 5]);
    expect((error as Error).message).toBe('查询轮询超时（最后错误: offline）');
  });

  it('fails with the job error and its details, or as cancelled', async () => {
    const failed = await drive({
      statuses: [{ status: 'TERMINATED', terminationStatus: 'Failed' }],
      resultError: new Error('no such table: t'),
    });
    expect(failed.error).toBeInstanceOf(QueryExecutionError);
    expect((failed.error as QueryExecutionError).message).toBe('no such table: t');
    expect((failed.error as QueryExecutionError).instanceId).toBe('i1');
    expect((failed.error as QueryExecutionError).connectionId).toBe('c1');

    const cancelled = await drive({ statuses: [{ status: 'TERMINATED', terminationStatus: 'Cancelled' }] });
    expect(cancelled.error).toBeInstanceOf(QueryCancelledError);
    expect((cancelled.error as QueryCancelledError).message).toBe('查询已被取消');
  });
});
