import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startConnectedServer, stopServer } from '../../workbench/state/connectedServer';
import type { TestServer } from '../../workbench/state/realServer';
import { useTabStore } from '../../workbench/state/tabStore';
import { createFile, findSqlFile, updateFileContent } from '../files/sqlFileStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';
import { fetchVersionContent, useVersionHistoryStore, versionAge } from './versionStore';

describe('version age', () => {
  const now = Date.UTC(2026, 2, 10, 12, 0, 0);
  it.each([
    [0, '0s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [59 * 60_000 + 59_999, '59m ago'],
    [3_600_000, '1h ago'],
    [23 * 3_600_000 + 3_599_999, '23h ago'],
    [86_400_000, '1d ago'],
    [7 * 86_400_000 - 1, '6d ago'],
    [-5_000, '0s ago'],
  ])('%i ms old reads %s', (age, text) => {
    expect(versionAge(now - age, now)).toBe(text);
  });

  it('gives the local date from a week on', () => {
    const created = now - 7 * 86_400_000;
    expect(versionAge(created, now)).toBe(new Date(created).toLocaleDateString());
  });
});

describe('versions against the backend', () => {
  let server: TestServer;
  const versions = () => useVersionHistoryStore.getState();

  beforeAll(async () => {
    server = await startConnectedServer();
  }, 60_000);

  afterAll(() => stopServer(server));

  beforeEach(() => {
    vi.stubGlobal('fetch', server.fetch);
    useTabStore.setState({ tabs: [], activeTabId: '' });
    versions().clearVersions();
  });

  it('a run snapshots the file; restoring replaces edited text and adds a manual snapshot', async () => {
    const file = await createFile('report', '', 'SELECT 1 AS first;\n');
    const path = file!.path;
    await useQueryExecutionStore
      .getState()
      .executeQuery('SELECT 1 AS first;\n', path, 'SELECT 1 AS first;\n');

    await versions().loadVersions(path);
    expect(versions().versions).toHaveLength(1);
    const [v1] = versions().versions;
    expect(v1).toMatchObject({ versionNumber: 1, filePath: path });
    expect(v1!.snapshotType).not.toBe('manual');
    expect(await fetchVersionContent(v1!.id)).toBe('SELECT 1 AS first;\n');

    updateFileContent(path, 'SELECT 2 AS edited;');
    expect(findSqlFile(path)?.modified).toBe(true);
    expect(await versions().restoreVersion(v1!.id, path)).toBe(true);
    expect(findSqlFile(path)).toMatchObject({ content: 'SELECT 1 AS first;\n', modified: false });
    expect(versions().versions.map((v) => v.snapshotType === 'manual')).toContain(true);
    expect(versions().versions).toHaveLength(2);
  }, 30_000);

  it('deletes one version, and reports a delete of one that is gone', async () => {
    const file = await createFile('two', '', 'SELECT 2;');
    const path = file!.path;
    const run = useQueryExecutionStore.getState().executeQuery;
    await run('SELECT 2;', path, 'SELECT 2;');
    await run('SELECT 3;', path, 'SELECT 3;');
    await versions().loadVersions(path);
    expect(
      versions()
        .versions.map((v) => v.versionNumber)
        .sort(),
    ).toEqual([1, 2]);
    const doomed = versions().versions.find((v) => v.versionNumber === 1)!;
    expect(await versions().deleteVersion(doomed.id)).toBe(true);
    expect(versions().versions.map((v) => v.versionNumber)).toEqual([2]);
    expect(await versions().deleteVersion(doomed.id)).toBe(false);
    expect(versions().versions).toHaveLength(1);
    await versions().loadVersions(path);
    expect(versions().versions.map((v) => v.versionNumber)).toEqual([2]);
  }, 30_000);

  it('keeps the list of the file that is active now when an older answer arrives late', async () => {
    const a = (await createFile('a', '', 'SELECT 1;'))!.path;
    const b = (await createFile('b', '', 'SELECT 1;'))!.path;
    await useQueryExecutionStore.getState().executeQuery('SELECT 1;', a, 'SELECT 1;');
    // The answer for the first file is held back until the second has arrived.
    let releaseFirst = () => {};
    const held = new Promise<void>((resolve) => (releaseFirst = resolve));
    vi.stubGlobal('fetch', async (input: string, init?: RequestInit) => {
      const response = await server.fetch(input, init);
      if (input.includes('versions?path=a.sql')) await held;
      return response;
    });
    const first = versions().loadVersions(a);
    await versions().loadVersions(b);
    releaseFirst();
    await first;
    expect(versions().activeFilePath).toBe(b);
    expect(versions().versions).toEqual([]);
    expect(versions().loading).toBe(false);
  }, 30_000);

  it('restoring a version that does not exist fails and leaves the text alone', async () => {
    const path = (await createFile('keep', '', 'SELECT 9;'))!.path;
    updateFileContent(path, 'SELECT 10;');
    expect(await versions().restoreVersion('999999', path)).toBe(false);
    expect(findSqlFile(path)).toMatchObject({ content: 'SELECT 10;', modified: true });
  }, 30_000);
});
