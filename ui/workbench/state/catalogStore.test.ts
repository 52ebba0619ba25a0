import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { findNode, resetCatalogStore, updateNode, useCatalogStore, type CatalogNode } from './catalogStore';
import { resetConnectionStore, useConnectionStore } from './connectionStore';
import { startTestServer, type TestServer } from './realServer';
import { useToastStore } from './toastStore';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('node update', () => {
  const leaf = (id: string): CatalogNode => ({ id, name: id, type: 'table' });
  const tree: CatalogNode = {
    id: 'root',
    name: 'root',
    type: 'project',
    children: [
      { id: 'a', name: 'a', type: 'schema', children: [leaf('a1'), leaf('a2')] },
      { id: 'b', name: 'b', type: 'schema', children: [leaf('b1')] },
    ],
  };

  it('copies only the path to the changed node', () => {
    const next = updateNode(tree, 'a2', (n) => ({ ...n, isExpanded: true }));
    expect(findNode(next, 'a2')?.isExpanded).toBe(true);
    expect(next).not.toBe(tree);
    expect(next.children![0]).not.toBe(tree.children![0]);
    expect(next.children![0]!.children![0]).toBe(tree.children![0]!.children![0]);
    expect(next.children![1]).toBe(tree.children![1]);
    expect(findNode(tree, 'a2')?.isExpanded).toBeUndefined();
  });

  it('gives the same tree back for an unknown id', () => {
    expect(updateNode(tree, 'zz', (n) => ({ ...n, isExpanded: true }))).toBe(tree);
  });
});

describe('catalog against the sample warehouse', () => {
  let server: TestServer;
  let id = '';
  const catalog = () => useCatalogStore.getState();
  const tree = () => catalog().multiConnectionCatalogTrees.get(id) ?? null;

  beforeAll(async () => {
    server = await startTestServer({ sampleData: true });
  }, 60_000);

  afterAll(async () => {
    await server.stop();
  });

  beforeEach(async () => {
    vi.stubGlobal('fetch', server.fetch);
    resetConnectionStore();
    resetCatalogStore();
    useToastStore.setState({ toasts: [] });
    // The first start generates the sample warehouse; connections are ready after that.
    await vi.waitFor(
      async () => expect(await useConnectionStore.getState().loadSavedConnections()).toBe(true),
      {
        timeout: 30_000,
        interval: 200,
      },
    );
    id = useConnectionStore.getState().currentContext!.connectionId;
    await vi.waitFor(() => expect(tree()).toBeTruthy());
    return () => vi.unstubAllGlobals();
  });

  it('pages the 240 tables of ods: 200 with a load-more row, then all of them once', async () => {
    const group = () => findNode(tree(), 'demo:ods:tables')!;
    const tables = () => group().children!.filter((c) => c.type === 'table');
    expect(tables()).toHaveLength(200);
    const more = group().children!.at(-1)!;
    expect(more).toMatchObject({ id: 'demo:ods:tables:load-more', type: 'load-more' });
    expect(group().metadata).toMatchObject({ hasMore: true, loadedCount: 200 });

    // A second click while the first page loads asks again; the group still holds each table once.
    const args = ['demo:ods:tables', more.id, id, 'demo', 'ods', more.metadata?.offset] as const;
    await Promise.all([catalog().loadMoreTables(...args), catalog().loadMoreTables(...args)]);
    expect(tables()).toHaveLength(240);
    expect(new Set(tables().map((t) => t.id)).size).toBe(240);
    expect(group().children!.some((c) => c.type === 'load-more')).toBe(false);
    expect(group().metadata).toMatchObject({ hasMore: false, loadedCount: 240 });
  });

  it('loads the columns of a partitioned table into its node, and nothing for an unknown one', async () => {
    await catalog().loadTableColumns('events', 'demo:default:table:events', id, 'default');
    const events = findNode(tree(), 'demo:default:table:events')!;
    expect(events.isExpanded).toBe(true);
    expect(events.isLoading).toBe(false);
    expect(events.children!.filter((c) => c.type === 'column').map((c) => c.metadata?.dataType)).toContain(
      'BIGINT',
    );
    const parts = events.children!.find((c) => c.type === 'partition-group');
    expect(parts?.children?.map((c) => [c.name, c.type])).toEqual([['ds', 'partition-column']]);

    await catalog().loadTableColumns('no_such_table', 'demo:default:table:orders', id, 'default');
    const orders = findNode(tree(), 'demo:default:table:orders')!;
    expect(orders.children).toBeUndefined();
    expect(orders.isLoading).toBe(false);
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it('toggles nodes in the named tree and leaves the single-context tree alone', () => {
    const single = catalog().catalogTree;
    catalog().toggleCatalogNode('demo:default', id);
    expect(findNode(tree(), 'demo:default')?.isExpanded).toBe(true);
    expect(catalog().catalogTree).toBe(single);
    catalog().toggleCatalogNode('demo:default', id);
    expect(findNode(tree(), 'demo:default')?.isExpanded).toBe(false);
  });

  it('reports a failed load and keeps none under the connection until a refresh succeeds', async () => {
    const client = useConnectionStore.getState().activeConnections.get(id)!;
    await catalog().loadConnectionCatalog(id, client, 'no_such_project');
    expect(tree()).toBeNull();
    expect(catalog().multiConnectionCatalogLoading.get(id)).toBe(false);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual([
      expect.stringMatching(/^加载 no_such_project Catalog 失败: .+/),
    ]);
    await catalog().refreshConnectionCatalog(id);
    expect(tree()?.name).toBe('demo');
  });

  it('does not refresh a connection without a bound client', async () => {
    await useConnectionStore.getState().disconnectServer(id);
    const before = server.requests.length;
    await catalog().refreshConnectionCatalog(id);
    expect(server.requests.length).toBe(before);
    await useConnectionStore.getState().connectToServer(id);
  });
});
