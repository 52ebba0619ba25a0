import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../i18n';
import { createApiClient } from '../../api/client';
import { resetCatalogStore, useCatalogStore } from './catalogStore';
import { resetConnectionStore, useConnectionStore, type ConnectionRecord } from './connectionStore';
import { createLocalConnection, stopServer } from './connectedServer';
import { startTestServer, type TestServer } from './realServer';
import { useToastStore } from './toastStore';

// The texts checked here are the Chinese ones.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

let server: TestServer;

beforeEach(async () => {
  server = await startTestServer({ sampleData: false });
  vi.stubGlobal('fetch', server.fetch);
  resetConnectionStore();
  resetCatalogStore();
  useToastStore.setState({ toasts: [] });
});

afterEach(() => stopServer(server));

const store = () => useConnectionStore.getState();
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

async function waitForTrees(ids: string[]) {
  await vi.waitFor(() => {
    const trees = useCatalogStore.getState().multiConnectionCatalogTrees;
    for (const id of ids) expect(trees.get(id)).toBeTruthy();
  });
}

describe('start-up load', () => {
  it('ends loading with an empty list when the backend is ready but has no connections', async () => {
    expect(store().connectionsLoading).toBe(true);
    expect(await store().loadSavedConnections()).toBe(true);
    expect(store().connectionsLoading).toBe(false);
    expect(store().connections).toEqual([]);
    expect(store().currentContext).toBeNull();
  });

  it('binds every connected connection and takes the first as the context', async () => {
    const a = await createLocalConnection('Alpha', 'pa');
    const b = await createLocalConnection('Beta', 'pb');
    useConnectionStore.setState({ currentContext: { connectionId: 'elsewhere', projectName: 'x' } });
    expect(await store().loadSavedConnections()).toBe(true);
    expect(store().connections.map((c) => [c.id, c.connected, c.accessKeyId])).toEqual([
      [a.id, true, ''],
      [b.id, true, ''],
    ]);
    expect(store().currentContext).toEqual({ connectionId: a.id, projectName: 'pa' });
    expect([...store().activeConnections.keys()]).toEqual([a.id, b.id]);
    expect(store().activeConnections.get(b.id)?.getConnectionId()).toBe(b.id);
    await waitForTrees([a.id, b.id]);
    await vi.waitFor(() => expect(useCatalogStore.getState().catalogTree?.name).toBe('pa'));
    expect(useCatalogStore.getState().expandedProjects).toEqual(new Set([a.id, b.id]));
  });
});

describe('disconnect', () => {
  it('clears the context and the single-context tree only for the current connection', async () => {
    const a = await createLocalConnection('Alpha', 'pa');
    const b = await createLocalConnection('Beta', 'pb');
    await store().loadSavedConnections();
    await waitForTrees([a.id, b.id]);
    await vi.waitFor(() => expect(useCatalogStore.getState().catalogTree).not.toBeNull());

    await store().disconnectServer(b.id);
    expect(store().currentContext?.connectionId).toBe(a.id);
    expect(useCatalogStore.getState().catalogTree).not.toBeNull();
    expect(store().connections.find((c) => c.id === b.id)?.connected).toBe(false);
    expect(store().activeConnections.has(b.id)).toBe(false);

    await store().disconnectServer(a.id);
    expect(store().currentContext).toBeNull();
    expect(useCatalogStore.getState().catalogTree).toBeNull();
    expect(store().activeConnections.size).toBe(0);
    expect(store().getClient()).toBeNull();
    // The per-connection tree stays; the section hides it because the connection is disconnected.
    expect(useCatalogStore.getState().multiConnectionCatalogTrees.get(a.id)).toBeTruthy();
    const backend = await createApiClient().listConnections();
    expect(backend.map((c) => c.connected)).toEqual([false, false]);
    expect(toasts().filter((t) => t === 'info:已断开连接')).toHaveLength(2);
  });

  it('reports a failure and changes nothing', async () => {
    const record: ConnectionRecord = {
      id: 'gone',
      name: 'Gone',
      endpoint: 'local://wh',
      project: 'p',
      accessKeyId: '',
      accessKeySecret: '',
      connected: true,
    };
    useConnectionStore.setState({
      connections: [record],
      currentContext: { connectionId: 'gone', projectName: 'p' },
    });
    await store().disconnectServer('gone');
    expect(store().connections).toEqual([record]);
    expect(store().currentContext?.connectionId).toBe('gone');
    expect(toasts().some((t) => t.startsWith('error:断开连接失败：'))).toBe(true);
  });
});

describe('connect', () => {
  it('connects once for a double press, binds a client and sets the missing context', async () => {
    const a = await createLocalConnection('Alpha', 'pa');
    await createApiClient().disconnectConnection(a.id);
    await store().loadSavedConnections();
    expect(store().currentContext).toBeNull();

    await Promise.all([store().toggleConnection(a.id), store().toggleConnection(a.id)]);
    expect(server.requests.filter((r) => r.includes('/reconnect'))).toHaveLength(1);
    expect(toasts().filter((t) => t === 'info:正在连接 Alpha...')).toHaveLength(1);
    expect(toasts()).toContain('success:已连接: Alpha');
    expect(store().connections[0]?.connected).toBe(true);
    expect(store().currentContext).toEqual({ connectionId: a.id, projectName: 'pa' });
    expect(store().getClient()?.getConnectionId()).toBe(a.id);
    expect(useCatalogStore.getState().multiConnectionCatalogTrees.get(a.id)?.name).toBe('pa');
    expect(useCatalogStore.getState().catalogTree?.name).toBe('pa');

    // The guard is released afterwards: the next press disconnects.
    await store().toggleConnection(a.id);
    expect(store().connections[0]?.connected).toBe(false);
  });

  it('creates a record that still carries keys and continues under the new id', async () => {
    const draft: ConnectionRecord = {
      id: 'draft',
      name: 'Draft',
      endpoint: 'local://wh',
      project: 'pd',
      accessKeyId: 'AK-draft',
      accessKeySecret: 'sk-draft',
      connected: false,
    };
    expect(await store().connectToServer('draft', draft)).toBe(true);
    const [saved] = store().connections;
    expect(saved?.id).not.toBe('draft');
    expect(saved).toMatchObject({ name: 'Draft', connected: true, accessKeyId: '', accessKeySecret: '' });
    expect(store().activeConnections.has(saved!.id)).toBe(true);
    expect(store().currentContext).toEqual({ connectionId: saved!.id, projectName: 'pd' });
  });

  it.each([
    ['an unknown id', 'nope', undefined, '连接不存在', 4000],
    [
      'a remote endpoint',
      'remote',
      {
        id: 'remote',
        name: 'Remote',
        endpoint: 'https://warehouse.example.com/api',
        project: 'p',
        accessKeyId: 'AK',
        accessKeySecret: 'sk',
        connected: false,
      },
      /local/i,
      6000,
    ],
  ] as const)('fails for %s with an error toast', async (_case, id, record, text, duration) => {
    if (record) useConnectionStore.setState({ connections: [{ ...record }] });
    expect(await store().connectToServer(id, record ? { ...record } : undefined)).toBe(false);
    const error = useToastStore.getState().toasts.find((t) => t.type === 'error');
    expect(error?.message).toMatch(text);
    expect(error?.duration).toBe(duration);
    expect(store().activeConnections.size).toBe(0);
    expect(store().currentContext).toBeNull();
    if (record) expect(store().connections).toEqual([record]);
  });

  it('keeps a regional connection disconnected and says it cannot be reached from here', async () => {
    const regional: ConnectionRecord = {
      id: 'regional',
      name: 'Regional',
      endpoint: 'https://service.cn-north-1.korvane.cloud/api',
      project: 'p',
      accessKeyId: 'AK',
      accessKeySecret: 'sk',
      connected: false,
    };
    useConnectionStore.setState({ connections: [{ ...regional }] });
    expect(await store().connectToServer('regional', { ...regional })).toBe(false);
    const error = useToastStore.getState().toasts.find((t) => t.type === 'error');
    expect(error?.message).toMatch(/Regional/);
    expect(error?.duration).toBe(6000);
    expect(store().activeConnections.size).toBe(0);
    expect(store().currentContext).toBeNull();
    const [kept] = store().connections;
    expect(kept).toMatchObject({ name: 'Regional', connected: false, accessKeyId: '', accessKeySecret: '' });
    const listed = await createApiClient().listConnections();
    expect(listed.map((c) => [c.name, c.connected])).toEqual([['Regional', false]]);
  });
});

describe('remove', () => {
  it('drops the record, its client and the context; removing it again reports the failure', async () => {
    const a = await createLocalConnection('Alpha', 'pa');
    await store().loadSavedConnections();
    await vi.waitFor(() => expect(useCatalogStore.getState().catalogTree).not.toBeNull());
    await store().removeConnection(a.id);
    expect(store().connections).toEqual([]);
    expect(store().activeConnections.size).toBe(0);
    expect(store().currentContext).toBeNull();
    expect(useCatalogStore.getState().catalogTree).toBeNull();
    expect(toasts()).toContain('info:连接已删除');
    expect(await createApiClient().listConnections()).toEqual([]);

    await store().removeConnection(a.id);
    expect(toasts().some((t) => t.startsWith('error:删除连接失败：'))).toBe(true);
  });
});

describe('client look-ups and test', () => {
  it('binds a client on demand only for a connected record', async () => {
    const a = await createLocalConnection('Alpha', 'pa');
    const b = await createLocalConnection('Beta', 'pb');
    await createApiClient().disconnectConnection(b.id);
    await store().refreshConnectionList();
    expect(store().activeConnections.size).toBe(0);
    expect(store().getClientByConnectionId(b.id)).toBeNull();
    expect(store().getClientByConnectionId('unknown')).toBeNull();
    const client = store().getClientByConnectionId(a.id);
    expect(client?.getConnectionId()).toBe(a.id);
    expect(store().getClientByConnectionId(a.id)).toBe(client);
    expect(store().activeConnections.get(a.id)).toBe(client);
    store().setCurrentContext({ connectionId: b.id, projectName: 'pb' });
    expect(store().getClient()).toBeNull();
    store().setCurrentContext({ connectionId: a.id, projectName: 'pa' });
    expect(store().getClient()).toBe(client);
  });

  it.each([
    ['a local warehouse', 'local://wh', true],
    ['a remote endpoint', 'https://service.cn-north-1.korvane.cloud/api', false],
    ['text that is no URL', 'abc', false],
  ])('tests %s', async (_case, endpoint, success) => {
    const result = await store().testConnection(endpoint, 'proj', 'AK', 'sk');
    expect(result.success).toBe(success);
    expect(result.message).not.toBe('');
  });
});
