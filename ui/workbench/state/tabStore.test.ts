import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../i18n';
import {
  getRecentTabIds,
  historyResultLabel,
  onFileBrowserTabClosed,
  resetTabStore,
  rowPreviewLabel,
  TAB_LIMIT,
  tabTitle,
  useTabStore,
} from './tabStore';

// The texts checked here are the Chinese ones.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const store = () => useTabStore.getState();
const names = () => store().tabs.map((t) => t.name);
const activeName = () => store().tabs.find((t) => t.id === store().activeTabId)?.name;

function openFiles(...files: string[]) {
  for (const f of files) store().openFileInTab({ id: `${f}.sql`, name: f });
}

function select(name: string) {
  const tab = store().tabs.find((t) => t.name === name);
  if (!tab) throw new Error(`no tab ${name}`);
  store().setActiveTab(tab.id);
}

beforeEach(() => resetTabStore());

describe('opening tabs', () => {
  it('appends new tabs as the only active one and reuses an open identity', () => {
    openFiles('a', 'b');
    store().openFileInTab({ id: 'a.sql', name: 'a' });
    expect(names()).toEqual(['a', 'b']);
    expect(activeName()).toBe('a');
    expect(store().tabs.filter((t) => t.active)).toHaveLength(1);
    expect(store().tabs[0]!.fileId).toBe('a.sql');
    expect(store().tabs[0]!.id).toMatch(/^[0-9a-z]{9}$/);
  });

  type TableArgs = [string, string, string, string?];
  it.each<[string, TableArgs, TableArgs, number]>([
    ['same table, same schema', ['t', 'p', 'c', 's'], ['t', 'p', 'c', 's'], 1],
    ['same table without schema', ['t', 'p', 'c'], ['t', 'p', 'c'], 1],
    ['with and without schema', ['t', 'p', 'c', 's'], ['t', 'p', 'c'], 2],
    ['empty schema differs from none', ['t', 'p', 'c', ''], ['t', 'p', 'c'], 2],
    ['other connection', ['t', 'p', 'c1'], ['t', 'p', 'c2'], 2],
    ['other project', ['t', 'p1', 'c'], ['t', 'p2', 'c'], 2],
  ])('table detail identity: %s', (_n, first, second, count) => {
    store().openTableDetailTab(...first);
    store().openTableDetailTab(...second);
    expect(store().tabs).toHaveLength(count);
  });

  it.each([
    ['a table with a schema', () => store().openTableDetailTab('orders', 'p', 'c', 'sales'), 'sales.orders'],
    ['a table', () => store().openTableDetailTab('orders', 'p', 'c'), 'orders'],
    ['import', () => store().openImportTab(), '数据导入'],
    [
      'an import log with a name',
      () => store().openImportLogTab('1234567890ab', 'users.csv'),
      '导入日志 - users.csv',
    ],
    ['an import log without a name', () => store().openImportLogTab('1234567890ab'), '导入日志 - 12345678'],
    ['a workspace file', () => store().openWorkspaceFileTab('notes/sub/readme.md', 'md'), 'readme.md'],
    [
      'a folder info',
      () => store().openFileInfoTab({ name: 'reports', path: 'reports', type: 'folder' }),
      '📁 reports',
    ],
    ['a semantic view', () => store().openSemanticViewTab('sales', '销售'), '📖 销售'],
    ['the semantic wizard', () => store().openSemanticWizardTab(), '✨ 新建语义包'],
    [
      'a blob without file name',
      () => store().openBlobPreviewTab({ connectionId: 'c', blobRef: 'r' }),
      'Blob 预览',
    ],
    ['a binary preview', () => store().openBinaryPreviewTab({ binaryData: 'AA==' }), 'Binary 预览'],
    ['a snippet', () => store().openSnippetDetailTab('s1', 'Top N'), '📋 Top N'],
    [
      'a file browser',
      () => store().openFileBrowserTab({ rootId: 'r', connectionId: 'c', project: 'p', displayName: 'imgs' }),
      '📁 imgs',
    ],
    ['a named Blendrun task', () => store().openBlendrunTaskTab('task-123456789', 'Caption'), '🧪 Caption'],
    ['an unnamed Blendrun task', () => store().openBlendrunTaskTab('task-123456789'), '🧪 Blendrun task-123'],
  ])('labels %s', (_n, openTab, label) => {
    openTab();
    expect(names()).toEqual([label]);
  });

  it('words fixed tab names in the language in use, and a blob file name replaces them', async () => {
    store().openBinaryPreviewTab({ binaryData: 'AA==' });
    store().openBlobPreviewTab({ connectionId: 'c', blobRef: 'r' });
    const titles = () => store().tabs.map(tabTitle);
    expect(titles()).toEqual(['Binary 预览', 'Blob 预览']);
    await i18n.changeLanguage('en-US');
    try {
      expect(titles()).toEqual(['Binary preview', 'Blob preview']);
      store().openBlobPreviewTab({ connectionId: 'c', blobRef: 'r', fileName: 'cat.png' });
      expect(titles()).toEqual(['Binary preview', 'cat.png']);
    } finally {
      await i18n.changeLanguage('zh-CN');
    }
  });

  it.each([
    ['semantic view', () => store().openSemanticViewTab('sales', 'S'), /^semantic-view-sales$/],
    ['semantic wizard', () => store().openSemanticWizardTab(), /^semantic-wizard-[0-9a-z]{9}$/],
    [
      'blob preview',
      () => store().openBlobPreviewTab({ connectionId: 'c', blobRef: 'r' }),
      /^blob-preview-[0-9a-z]{9}$/,
    ],
    [
      'row preview',
      () => store().openRowPreviewTab({ rowKey: 'k', row: {}, columns: [], rowIndex: 0 }),
      /^row-preview-/,
    ],
    ['snippet', () => store().openSnippetDetailTab('1', 't'), /^snippet-[0-9a-z]{9}$/],
    ['blendrun', () => store().openBlendrunTaskTab('x'), /^blendrun-task-[0-9a-z]{9}$/],
  ])('prefixes the id of a %s tab', (_n, openTab, pattern) => {
    openTab();
    expect(store().activeTabId).toMatch(pattern);
  });

  it('adds a tab for every file-info open, and defaults its root path to the path', () => {
    const info = { name: 'a.sql', path: 'x/a.sql', type: 'file' as const };
    store().openFileInfoTab(info);
    store().openFileInfoTab(info);
    expect(names()).toEqual(['a.sql', 'a.sql']);
    expect(store().tabs[0]!.fileInfo?.rootPath).toBe('x/a.sql');
  });

  it('keeps one import tab, one wizard tab and one tab per workspace path, task, snippet and domain', () => {
    for (let i = 0; i < 2; i += 1) {
      store().openImportTab();
      store().openSemanticWizardTab();
      store().openWorkspaceFileTab('a/b.json', 'json');
      store().openImportLogTab('t1');
      store().openSnippetDetailTab('s1', 'x');
      store().openSemanticViewTab('d', 'D');
      store().openBlendrunTaskTab('b1');
      store().openBinaryPreviewTab({ binaryData: 'AQI=' });
      store().openFileBrowserTab({ rootId: 'r', connectionId: 'c', project: 'p', displayName: 'n' });
    }
    expect(store().tabs).toHaveLength(9);
  });

  it('reuses a history tab for the same time and SQL only', () => {
    store().openHistoryResultTab({ timestamp: 1000, sql: 'select 1' });
    store().openHistoryResultTab({ timestamp: 1000, sql: 'select 1' });
    store().openHistoryResultTab({ timestamp: 1000, sql: 'select 2' });
    expect(store().tabs).toHaveLength(2);
  });

  it('labels a history tab by the local time with two-digit fields', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5).getTime();
    expect(historyResultLabel(at)).toBe('历史查询 03:04:05');
  });
});

describe('blob and binary previews', () => {
  it('merges a second open of the same blob into the open tab', () => {
    store().openBlobPreviewTab({
      connectionId: 'c',
      blobRef: 'r1',
      fileName: 'a.png',
      mimeType: 'image/png',
    });
    store().openImportTab();
    store().openBlobPreviewTab({ connectionId: 'c', blobRef: 'r1', fileName: '', previewMode: 'hex' });
    expect(store().tabs).toHaveLength(2);
    const tab = store().tabs[0]!;
    expect(tab.active).toBe(true);
    expect(tab.name).toBe('a.png');
    expect(tab.blobPreview).toMatchObject({
      blobRef: 'r1',
      fileName: 'a.png',
      mimeType: 'image/png',
      previewMode: 'hex',
    });
  });

  it('finds a pending load by root and path when the request has no reference', () => {
    const pendingLoad = { rootId: 'root', path: 'a/b.jpg' };
    store().openBlobPreviewTab({ connectionId: 'c', pendingLoad });
    store().openBlobPreviewTab({ connectionId: 'c', pendingLoad: { ...pendingLoad }, fileName: 'b.jpg' });
    store().openBlobPreviewTab({ connectionId: 'other', pendingLoad });
    expect(names()).toEqual(['b.jpg', 'Blob 预览']);
  });

  it('takes the new mode and type of a reopened binary preview', () => {
    store().openBinaryPreviewTab({ binaryData: 'AQ==', previewMode: 'text' });
    store().openBinaryPreviewTab({ binaryData: 'AQ==', previewMode: 'hex' });
    expect(store().tabs[0]!.binaryPreview).toEqual({ binaryData: 'AQ==', previewMode: 'hex' });
  });
});

describe('row previews', () => {
  const columns = [{ name: 'title' }, { name: 'id' }];
  it.each([
    ['a 25-character text', { title: 'abcdefghijklmnopqrstuvwxy' }, 4, 'abcdefghijklmnopqrst... · Row 5'],
    ['a 20-character text', { title: 'abcdefghijklmnopqrst' }, 0, 'abcdefghijklmnopqrst · Row 1'],
    ['a number', { title: 0 }, 1, '0 · Row 2'],
    ['an empty value', { title: '' }, 2, '行详情 #3'],
    ['a missing value', { id: 1 }, 9, '行详情 #10'],
  ])('labels a row with %s', (_n, row, rowIndex, label) => {
    expect(rowPreviewLabel({ row, columns, rowIndex })).toBe(label);
  });

  it('labels a row without columns by its number', () => {
    expect(rowPreviewLabel({ row: { a: 1 }, columns: [], rowIndex: 0 })).toBe('行详情 #1');
  });

  it('keeps per-column and per-group view settings on the tab', () => {
    store().openRowPreviewTab({ rowKey: 'k', row: { title: 'x' }, columns, rowIndex: 0 });
    const id = store().activeTabId;
    store().updateRowPreviewColumnUi(id, 'title', { expanded: true });
    store().updateRowPreviewColumnUi(id, 'title', { mode: 'hex' });
    store().updateRowPreviewGroupUi(id, 'blob', { collapsed: true });
    expect(store().tabs[0]!.rowPreviewUi).toEqual({
      columns: { title: { expanded: true, mode: 'hex' } },
      groups: { blob: { collapsed: true } },
    });
  });
});

describe('closing and activating', () => {
  it('activates the previously used tab, not the neighbour', () => {
    openFiles('a', 'b', 'c', 'd');
    select('b');
    select('d');
    store().closeTab(store().activeTabId);
    expect(activeName()).toBe('b');
    store().closeTab(store().activeTabId);
    expect(activeName()).toBe('c');
  });

  it('leaves the active tab alone when a background tab closes', () => {
    openFiles('a', 'b', 'c');
    store().closeTab(store().tabs[0]!.id);
    expect(names()).toEqual(['b', 'c']);
    expect(activeName()).toBe('c');
  });

  it('falls back to the last tab in strip order when none of the remaining ones was used', () => {
    // Tabs put in place without going through the actions are not in the recently-used list.
    useTabStore.setState({
      tabs: ['x', 'y', 'z'].map((id) => ({
        id,
        fileId: '',
        name: id,
        active: id === 'x',
        type: 'import' as const,
      })),
      activeTabId: 'x',
    });
    store().closeTab('x');
    expect(activeName()).toBe('z');
    expect(
      store()
        .tabs.filter((t) => t.active)
        .map((t) => t.id),
    ).toEqual(['z']);
  });

  it('ends with no active tab when the last one closes', () => {
    openFiles('a');
    store().closeTab(store().activeTabId);
    expect(store().tabs).toEqual([]);
    expect(store().activeTabId).toBe('');
    expect(getRecentTabIds()).toEqual([]);
  });

  it('ignores unknown ids', () => {
    openFiles('a');
    store().closeTab('nope');
    store().setActiveTab('nope');
    expect(names()).toEqual(['a']);
    expect(activeName()).toBe('a');
  });

  it('tells the file browser when its tab closes', () => {
    const listener = vi.fn();
    const off = onFileBrowserTabClosed(listener);
    store().openFileBrowserTab({ rootId: 'r', connectionId: 'c', project: 'p', displayName: 'n' });
    const id = store().activeTabId;
    store().closeTab(id);
    off();
    expect(listener).toHaveBeenCalledWith(id);
  });
});

describe('the tab limit', () => {
  it(`removes the least recently used inactive tab when tab ${TAB_LIMIT + 1} opens`, () => {
    const files = Array.from({ length: TAB_LIMIT }, (_, i) => `f${i}`);
    openFiles(...files);
    select('f0');
    select('f5');
    const evicted = store().tabs.find((t) => t.name === 'f1')!.id;
    openFiles('new');
    expect(store().tabs).toHaveLength(TAB_LIMIT);
    expect(names()).not.toContain('f1');
    expect(names()).toContain('f0');
    expect(activeName()).toBe('new');
    expect(getRecentTabIds()).not.toContain(evicted);
  });

  it('never removes a tab when an open one is reopened', () => {
    openFiles(...Array.from({ length: TAB_LIMIT }, (_, i) => `f${i}`));
    openFiles('f3');
    expect(store().tabs).toHaveLength(TAB_LIMIT);
  });

  it('takes the first inactive tab in strip order when no listed tab qualifies', () => {
    const tabs = Array.from({ length: TAB_LIMIT }, (_, i) => ({
      id: `t${i}`,
      fileId: '',
      name: `t${i}`,
      active: false,
      type: 'import' as const,
    }));
    useTabStore.setState({ tabs });
    openFiles('new');
    expect(names()[0]).toBe('t1');
    expect(store().tabs).toHaveLength(TAB_LIMIT);
  });
});

describe('table detail caches', () => {
  it('gets, sets, merges and clears by connection, project and table', () => {
    const s = store();
    expect(s.getTableDetailCache('c', 'p', 't')).toBeUndefined();
    s.updateTableDetailCache('c', 'p', 't', { tab: 'ddl' });
    expect(store().tableDetailCaches).toEqual({});
    s.setTableDetailCache('c', 'p', 't', { tab: 'schema', rows: 1 });
    const before = store().tableDetailCaches;
    s.updateTableDetailCache('c', 'p', 't', { tab: 'ddl' });
    expect(store().tableDetailCaches).not.toBe(before);
    expect(store().getTableDetailCache('c', 'p', 't')).toEqual({ tab: 'ddl', rows: 1 });
    expect(Object.keys(store().tableDetailCaches)).toEqual(['c-p-t']);
    s.clearTableDetailCache('c', 'p', 't');
    expect(store().getTableDetailCache('c', 'p', 't')).toBeUndefined();
  });

  it('starts a reopened table with an empty cache', () => {
    store().openTableDetailTab('t', 'p', 'c');
    store().setTableDetailCache('c', 'p', 't', { tab: 'preview' });
    store().closeTab(store().activeTabId);
    store().openTableDetailTab('t', 'p', 'c');
    expect(store().getTableDetailCache('c', 'p', 't')).toBeUndefined();
  });
});
