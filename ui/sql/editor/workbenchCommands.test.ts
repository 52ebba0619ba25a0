import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../i18n';
import { createApiClient } from '../../api/client';
import { generateSelectQuery } from '../../workbench/catalog/catalogActions';
import { setSelectHandler } from '../../workbench/catalog/catalogActions';
import { runHandledCommand, useQueryActivityStore } from '../../workbench/palette/commandHandlers';
import { useCatalogStore, type CatalogNode } from '../../workbench/state/catalogStore';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { startConnectedServer, stopServer } from '../../workbench/state/connectedServer';
import type { TestServer } from '../../workbench/state/realServer';
import { useTabStore } from '../../workbench/state/tabStore';
import { useToastStore } from '../../workbench/state/toastStore';
import {
  createFile,
  findSqlFile,
  insertGeneratedSelect,
  openFile,
  updateFileContent,
} from '../files/sqlFileStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';
import { registerSqlCommands } from './workbenchCommands';

let server: TestServer;
const executions = () => useQueryExecutionStore.getState().executions;
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);
const executeRequests = () => server.requests.filter((r) => r.includes('/api/v1/queries/execute'));

beforeAll(async () => {
  server = await startConnectedServer();
  registerSqlCommands();
  setSelectHandler(insertGeneratedSelect);
}, 60_000);

afterAll(() => stopServer(server));

beforeEach(() => {
  vi.stubGlobal('fetch', server.fetch);
  useTabStore.setState({ tabs: [], activeTabId: '' });
  useToastStore.setState({ toasts: [] });
  useQueryExecutionStore.setState({ executions: [], latestExecution: null, cancelledIds: new Set() });
  useConnectionStore.setState({ files: [] });
  server.requests.length = 0;
});

describe('commands on the active SQL file', () => {
  it('do nothing without an active file', async () => {
    for (const id of ['execute', 'save', 'format', 'stop'] as const) runHandledCommand(id);
    await new Promise((r) => setTimeout(r, 50));
    expect(executeRequests()).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it('execute runs the whole file with its path and text, so the backend snapshots it', async () => {
    const path = (await createFile('run-me', '', 'SELECT 41 + 1 AS answer;'))!.path;
    updateFileContent(path, 'SELECT 40 + 2 AS answer;');
    runHandledCommand('execute');
    await vi.waitFor(() => expect(executions()[0]?.status).toBe('success'));
    expect(executions()[0]?.result?.rows).toEqual([{ answer: 42 }]);
    const versions = await createApiClient().listFileVersions<{ content: string }[]>(path);
    expect(versions.map((v) => v.content)).toEqual(['SELECT 40 + 2 AS answer;']);
    // Running neither saves nor clears the modified mark.
    expect(findSqlFile(path)?.modified).toBe(true);
  }, 30_000);

  it('stop cancels the latest execution while it runs, and the title bar state follows it', async () => {
    await createFile(
      'long',
      '',
      'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) SELECT count(*) FROM c;',
    );
    expect(useQueryActivityStore.getState().latestRunning).toBe(false);
    runHandledCommand('execute');
    await vi.waitFor(() => expect(executions()[0]?.instanceId).toBeTruthy(), { timeout: 10_000 });
    expect(useQueryActivityStore.getState().latestRunning).toBe(true);
    runHandledCommand('stop');
    await vi.waitFor(() => expect(executions()[0]?.status).toBe('cancelled'));
    expect(useQueryActivityStore.getState().latestRunning).toBe(false);
    await vi.waitFor(() =>
      expect(server.requests.some((r) => r.includes(`/queries/${executions()[0]?.instanceId}/cancel`))).toBe(
        true,
      ),
    );
  }, 30_000);

  it('save writes the edited text and clears the mark', async () => {
    const path = (await createFile('keep', '', 'SELECT 1;'))!.path;
    updateFileContent(path, 'SELECT 2;');
    runHandledCommand('save');
    await vi.waitFor(() => expect(findSqlFile(path)?.modified).toBe(false));
    expect(await createApiClient().getFileContent(path)).toBe('SELECT 2;');
  }, 30_000);

  it.each([
    [
      'formats readable SQL',
      'select a,b from t where a=1',
      'SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  a = 1',
      'success:SQL Formatted',
    ],
    ['keeps text the formatter cannot read', 'SELECT (1', 'SELECT (1', /^error:SQL Format Failed：./],
  ])(
    'format %s',
    async (_, before, after, toast) => {
      const path = (await createFile(`fmt-${before.length}`, '', before))!.path;
      useToastStore.setState({ toasts: [] });
      runHandledCommand('format');
      await vi.waitFor(() => expect(toasts()).toEqual([expect.stringMatching(toast)]));
      expect(findSqlFile(path)?.content).toBe(after);
    },
    30_000,
  );
});

describe('generated SELECT', () => {
  // The inserted comment and the toast are checked in Chinese.
  beforeAll(async () => {
    await i18n.changeLanguage('zh-CN');
  });
  afterAll(async () => {
    await i18n.changeLanguage('en-US');
  });

  const tree: CatalogNode = {
    id: 'p',
    name: 'demo',
    type: 'project',
    children: [
      {
        id: 't',
        name: 'orders',
        type: 'table',
        children: [
          { id: 'c1', name: 'id', type: 'column' },
          { id: 'c2', name: 'total', type: 'column' },
        ],
      },
    ],
  };
  const statement = 'SELECT id,\n       total\nFROM demo.default.orders\nLIMIT 100;';

  beforeEach(() => {
    useCatalogStore.setState({ multiConnectionCatalogTrees: new Map([['conn', tree]]) });
  });

  it.each([
    ['an empty active file', '', `-- 查询 demo.default.orders\n\n${statement}\n`],
    ['the two-line starter', '-- \n\nSELECT 1;\n', `-- 查询 demo.default.orders\n\n${statement}\n`],
    ['a file with work in it', 'SELECT 7;', `SELECT 7;\n\n${statement}\n`],
  ])('goes into %s', async (_, before, after) => {
    await openFile({ path: 'active.sql', content: 'x' });
    updateFileContent('active.sql', before);
    await generateSelectQuery('orders', 'conn', 'demo', 'default');
    expect(findSqlFile('active.sql')?.content).toBe(after);
    expect(toasts()).toEqual(['info:已插入 demo.default.orders 查询']);
  });

  it('makes a new file named by the table when none is active', async () => {
    await generateSelectQuery('orders', 'conn', 'demo', 'default');
    const file = findSqlFile('demo.default.orders.sql');
    expect(file?.content).toBe(`-- 查询 demo.default.orders\n\n${statement}\n`);
    expect(useTabStore.getState().tabs.map((t) => t.fileId)).toEqual(['demo.default.orders.sql']);
  }, 30_000);
});
