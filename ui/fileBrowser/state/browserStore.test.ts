import { afterEach, describe, expect, it, vi } from 'vitest';
import { fileBrowserClient, type FileBrowserPage } from '../../api/fileBrowserClient';
import { browserActions, missingVersionText, useBrowserStates, type FileEntry } from './browserStore';

const entry = (path: string): FileEntry => ({
  path,
  name: path.split('/').pop()!,
  entryType: 'file',
  sizeBytes: 1,
  version: 1,
});
const page = (...paths: string[]): FileBrowserPage<FileEntry> => ({
  entries: paths.map(entry),
  hasMore: false,
  nextCursor: null,
});

describe('browser state', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    useBrowserStates.setState({ browsers: {} });
  });

  it('drops the answer of a folder the user has already left', async () => {
    const answers = new Map<string, (p: FileBrowserPage<FileEntry>) => void>();
    vi.spyOn(fileBrowserClient, 'listEntries').mockImplementation(
      (_root, parent) => new Promise((resolve) => answers.set(parent, resolve as never)),
    );
    const a = browserActions('tab');
    a.setActiveRoot({ rootId: 'fs_x', connectionId: 'c', project: 'p', displayName: 'fs_x' });
    const slow = a.navigateTo('old');
    const fast = a.navigateTo('new');
    answers.get('new')!(page('new/b.txt'));
    await fast;
    answers.get('old')!(page('old/a.txt'));
    await slow;
    const s = useBrowserStates.getState().browsers['tab']!;
    expect(s.currentPath).toBe('new');
    expect(s.entries.map((e) => e.path)).toEqual(['new/b.txt']);
    expect(s.entriesLoading).toBe(false);
  });

  it('refuses a rename or delete without a recorded version before any request', async () => {
    const rename = vi.spyOn(fileBrowserClient, 'rename');
    const a = browserActions('tab');
    a.setActiveRoot({ rootId: 'fs_x', connectionId: 'c', project: 'p', displayName: 'fs_x' });
    await expect(a.renameEntry('never-listed.txt', 'x.txt')).rejects.toThrow(missingVersionText());
    await expect(a.deleteEntry('never-listed.txt')).rejects.toThrow(missingVersionText());
    expect(rename).not.toHaveBeenCalled();
  });
});
