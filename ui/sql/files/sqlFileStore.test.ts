import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../i18n';
import { resetConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { useToastStore } from '../../workbench/state/toastStore';
import { BUFFER_BACKUP_KEY, flushBufferBackups } from './bufferBackup';
import {
  createFile,
  deleteSqlFolder,
  findSqlFile,
  insertSqlFromAssistant,
  openFile,
  restoreUnsavedBuffers,
  saveFile,
  sqlFiles,
  updateFileContent,
} from './sqlFileStore';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

/** The SQL storage endpoints over a map of path → text, as the backend answers them. */
function fakeBackend(initial: Record<string, string> = {}) {
  const disk = new Map(Object.entries(initial));
  const requests: string[] = [];
  let failSaves = false;
  const envelope = (data: unknown, ok = true) =>
    new Response(JSON.stringify({ success: ok, data: ok ? data : null, message: ok ? null : 'nope' }), {
      status: ok ? 200 : 500,
      headers: { 'content-type': 'application/json' },
    });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string, init: RequestInit = {}) => {
      const url = new URL(input, 'http://localhost');
      const method = init.method ?? 'GET';
      requests.push(`${method} ${url.pathname}`);
      const path = url.searchParams.get('path') ?? '';
      const body = init.body ? (JSON.parse(String(init.body)) as { path: string; content?: string }) : null;
      switch (`${method} ${url.pathname}`) {
        case 'GET /api/v1/storage/files/tree':
          return envelope({ name: 'SQL', path: '', type: 'folder', children: [] });
        case 'GET /api/v1/storage/sql-directory':
          return envelope('/data/sql');
        case 'GET /api/v1/storage/files/content':
          return disk.has(path) ? envelope(disk.get(path)) : envelope(null, false);
        case 'POST /api/v1/storage/files/save':
          if (failSaves) return envelope(null, false);
          disk.set(body!.path, body!.content ?? '');
          return envelope({ path: body!.path });
        case 'DELETE /api/v1/storage/folders':
          for (const p of [...disk.keys()]) if (p.startsWith(`${path}/`)) disk.delete(p);
          return envelope(null);
        default:
          return envelope(null, false);
      }
    }),
  );
  return {
    disk,
    requests,
    failSaves: (v: boolean) => {
      failSaves = v;
    },
  };
}

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);
const openFileIds = () => useTabStore.getState().tabs.map((t) => t.fileId);

beforeEach(() => {
  resetConnectionStore();
  useTabStore.setState({ tabs: [], activeTabId: '' });
  useToastStore.setState({ toasts: [] });
  localStorage.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('creating files', () => {
  it('adds .sql, writes the header, opens and saves the file', async () => {
    const backend = fakeBackend();
    const file = await createFile('a.SQL', 'reports');
    expect(file?.path).toBe('reports/a.SQL.sql');
    expect(file?.content.split('\n')[0]).toBe('--name: a');
    expect(file?.content).toMatch(/^--name: a\n--create time: \d{4}-\d\d-\d\d \d\d:\d\d\n\nSELECT 1;\n$/);
    expect(openFileIds()).toEqual(['reports/a.SQL.sql']);
    expect(backend.disk.get('reports/a.SQL.sql')).toBe(file?.content);
    expect(toasts()).toContain('success:已创建: a.SQL.sql');
  });

  it('refuses a second file of the same path', async () => {
    fakeBackend();
    await createFile('report');
    expect(await createFile('report.sql')).toBeNull();
    expect(toasts()).toContain('error:文件已存在: report.sql');
    expect(sqlFiles()).toHaveLength(1);
  });

  it('keeps a new file open in memory when its first save fails', async () => {
    const backend = fakeBackend();
    backend.failSaves(true);
    const file = await createFile('x');
    expect(file).not.toBeNull();
    expect(findSqlFile('x.sql')).toBeDefined();
    expect(toasts()).toContain('error:保存文件失败');
  });
});

describe('opening and editing', () => {
  it('loads a file once; later opens show the in-memory text with its modified mark', async () => {
    const backend = fakeBackend({ 'q.sql': 'SELECT 1;' });
    await openFile({ path: 'q.sql', content: '' });
    expect(findSqlFile('q.sql')).toMatchObject({ content: 'SELECT 1;', modified: false, name: 'q.sql' });
    updateFileContent('q.sql', 'SELECT 2;');
    useTabStore.setState({ tabs: [], activeTabId: '' });
    await openFile({ path: 'q.sql', content: '' });
    expect(findSqlFile('q.sql')).toMatchObject({ content: 'SELECT 2;', modified: true });
    expect(openFileIds()).toEqual(['q.sql']);
    expect(backend.requests.filter((r) => r === 'GET /api/v1/storage/files/content')).toHaveLength(1);
  });

  it('opens nothing when the content cannot be fetched, but opens an empty file', async () => {
    fakeBackend({ 'empty.sql': '' });
    await openFile({ path: 'missing.sql' });
    expect(openFileIds()).toEqual([]);
    await openFile({ path: 'empty.sql' });
    expect(openFileIds()).toEqual(['empty.sql']);
  });

  it('setting the same text changes nothing; a save clears the mark', async () => {
    const backend = fakeBackend({ 'q.sql': 'SELECT 1;' });
    await openFile({ path: 'q.sql' });
    updateFileContent('q.sql', 'SELECT 1;');
    expect(findSqlFile('q.sql')?.modified).toBe(false);
    updateFileContent('q.sql', 'SELECT 3;');
    await saveFile('q.sql');
    expect(findSqlFile('q.sql')?.modified).toBe(false);
    expect(backend.disk.get('q.sql')).toBe('SELECT 3;');
    expect(toasts()).toContain('success:文件已保存');
  });

  it('a failed save keeps the file modified', async () => {
    const backend = fakeBackend({ 'q.sql': 'SELECT 1;' });
    await openFile({ path: 'q.sql' });
    updateFileContent('q.sql', 'SELECT 3;');
    backend.failSaves(true);
    await saveFile('q.sql');
    expect(findSqlFile('q.sql')?.modified).toBe(true);
    expect(toasts()).toContain('error:保存失败');
  });
});

describe('folders', () => {
  it('deleting folder x closes the tabs of x/y.sql but not of xy.sql', async () => {
    fakeBackend({ 'x/y.sql': '1', 'xy.sql': '2' });
    await openFile({ path: 'x/y.sql' });
    await openFile({ path: 'xy.sql' });
    await deleteSqlFolder('x');
    expect(openFileIds()).toEqual(['xy.sql']);
    expect(sqlFiles().map((f) => f.path)).toEqual(['xy.sql']);
    expect(toasts()).toContain('info:文件夹已删除');
  });
});

describe('unsaved buffers', () => {
  it('come back modified after a reload and leave the backup once saved', async () => {
    const backend = fakeBackend({ 'q.sql': 'SELECT 1;' });
    await openFile({ path: 'q.sql' });
    updateFileContent('q.sql', 'SELECT 42;');
    flushBufferBackups();
    expect(localStorage.getItem(BUFFER_BACKUP_KEY)).toContain('SELECT 42;');

    resetConnectionStore(); // a fresh page
    restoreUnsavedBuffers();
    expect(findSqlFile('q.sql')).toMatchObject({ content: 'SELECT 42;', modified: true, name: 'q.sql' });
    await openFile({ path: 'q.sql' });
    expect(backend.requests.filter((r) => r === 'GET /api/v1/storage/files/content')).toHaveLength(1);

    await saveFile('q.sql');
    flushBufferBackups();
    expect(localStorage.getItem(BUFFER_BACKUP_KEY)).toBeNull();
  });
});

describe('assistant insertion', () => {
  it('appends after a blank line to the active file, or creates "AI Generated Query"', async () => {
    fakeBackend({ 'q.sql': 'SELECT 1;\n\n' });
    await insertSqlFromAssistant('SELECT 9;');
    expect(findSqlFile('AI Generated Query.sql')).toMatchObject({ content: 'SELECT 9;', modified: true });
    await openFile({ path: 'q.sql' });
    await insertSqlFromAssistant('SELECT 2;');
    expect(findSqlFile('q.sql')?.content).toBe('SELECT 1;\n\nSELECT 2;');
  });
});
