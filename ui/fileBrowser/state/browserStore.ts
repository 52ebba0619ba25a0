import { create } from 'zustand';
import { fileBrowserClient, type FileBrowserCursor } from '../../api/fileBrowserClient';
import { translate } from '../../i18n';

export interface FileEntry {
  path: string;
  name: string;
  entryType: 'directory' | 'file';
  sizeBytes: number;
  mimeType?: string | null;
  updatedAtMs?: number | null;
  version: string | number;
  blobRef?: string | null;
}

export interface ActiveRoot {
  rootId: string;
  connectionId: string;
  project: string;
  displayName: string;
}

export interface BrowserState {
  activeRoot: ActiveRoot | null;
  currentPath: string;
  entries: FileEntry[];
  entriesLoading: boolean;
  entriesHasMore: boolean;
  entriesCursor: FileBrowserCursor | null;
  expandedPaths: string[];
  treeEntries: Record<string, FileEntry[]>;
  selectedPaths: string[];
  viewMode: 'list' | 'grid';
  entryVersions: Record<string, string | number>;
  error: string | null;
  /** Which navigation the listing belongs to; an answer for an older one is dropped. */
  listingToken: number;
}

/** An entry without the version a change must name, worded when it is found out. */
export function missingVersionText(): string {
  return translate('transfers.missingVersion');
}
export const TREE_PAGE_SIZE = 1000;

export function initialBrowserState(): BrowserState {
  return {
    activeRoot: null,
    currentPath: '',
    entries: [],
    entriesLoading: false,
    entriesHasMore: false,
    entriesCursor: null,
    expandedPaths: [],
    treeEntries: {},
    selectedPaths: [],
    viewMode: 'list',
    entryVersions: {},
    error: null,
    listingToken: 0,
  };
}

export const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
export const joinPath = (parent: string, name: string) => (parent ? `${parent}/${name}` : name);
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface BrowserStores {
  browsers: Record<string, BrowserState>;
  ensure: (tabId: string) => BrowserState;
  drop: (tabId: string) => void;
}

/** Browser states by tab id, created on first use and dropped when their tab closes. */
export const useBrowserStates = create<BrowserStores>((set, get) => ({
  browsers: {},
  ensure: (tabId) => {
    const have = get().browsers[tabId];
    if (have) return have;
    const fresh = initialBrowserState();
    set((s) => ({ browsers: { ...s.browsers, [tabId]: fresh } }));
    return fresh;
  },
  drop: (tabId) =>
    set((s) => {
      const { [tabId]: _gone, ...rest } = s.browsers;
      return { browsers: rest };
    }),
}));

/** The operations of one tab's browser state. */
export function browserActions(tabId: string) {
  const state = () => useBrowserStates.getState().ensure(tabId);
  const update = (patch: Partial<BrowserState> | ((s: BrowserState) => Partial<BrowserState>)) =>
    useBrowserStates.setState((all) => {
      const current = all.browsers[tabId] ?? initialBrowserState();
      const change = typeof patch === 'function' ? patch(current) : patch;
      return { browsers: { ...all.browsers, [tabId]: { ...current, ...change } } };
    });
  const root = () => {
    const r = state().activeRoot;
    if (!r) throw new Error('No volume is open.');
    return r;
  };
  const withVersions = (s: BrowserState, entries: FileEntry[]) => {
    const versions = { ...s.entryVersions };
    for (const e of entries) versions[e.path] = e.version;
    return versions;
  };
  const forgetTree = (...paths: string[]) =>
    update((s) => {
      const tree = { ...s.treeEntries };
      for (const p of paths) delete tree[p];
      return { treeEntries: tree };
    });
  const versionOf = (path: string) => {
    const v = state().entryVersions[path];
    if (v === undefined || v === null || v === '') throw new Error(missingVersionText());
    return v;
  };

  const actions = {
    setActiveRoot(next: ActiveRoot) {
      update({ ...initialBrowserState(), activeRoot: next, listingToken: state().listingToken + 1 });
    },
    async navigateTo(path: string) {
      const r = root();
      const token = state().listingToken + 1;
      update({
        currentPath: path,
        entriesCursor: null,
        selectedPaths: [],
        entriesLoading: true,
        error: null,
        listingToken: token,
      });
      try {
        const page = await fileBrowserClient.listEntries<FileEntry>(
          r.rootId,
          path,
          r.connectionId,
          r.project,
        );
        // A later navigation owns the listing now: this answer would not match the breadcrumb.
        if (state().listingToken !== token) return;
        update((s) => ({
          entries: page.entries,
          entriesHasMore: page.hasMore,
          entriesCursor: page.nextCursor,
          entriesLoading: false,
          entryVersions: withVersions(s, page.entries),
        }));
      } catch (error) {
        if (state().listingToken !== token) return;
        update({ entries: [], entriesHasMore: false, entriesLoading: false, error: message(error) });
      }
    },
    navigateUp() {
      return actions.navigateTo(parentOf(state().currentPath));
    },
    async loadMore() {
      const s = state();
      if (!s.entriesHasMore || !s.entriesCursor || s.entriesLoading) return;
      const r = root();
      const token = s.listingToken;
      update({ entriesLoading: true });
      try {
        const page = await fileBrowserClient.listEntries<FileEntry>(
          r.rootId,
          s.currentPath,
          r.connectionId,
          r.project,
          s.entriesCursor,
        );
        if (state().listingToken !== token) return;
        update((cur) => ({
          entries: [...cur.entries, ...page.entries],
          entriesHasMore: page.hasMore,
          entriesCursor: page.nextCursor,
          entriesLoading: false,
          entryVersions: withVersions(cur, page.entries),
        }));
      } catch (error) {
        if (state().listingToken !== token) return;
        update({ entriesLoading: false, error: message(error) });
      }
    },
    refresh() {
      return actions.navigateTo(state().currentPath);
    },
    async loadTreeChildren(path: string) {
      if (state().treeEntries[path]) return;
      const r = root();
      try {
        const page = await fileBrowserClient.listEntries<FileEntry>(
          r.rootId,
          path,
          r.connectionId,
          r.project,
          null,
          TREE_PAGE_SIZE,
        );
        const folders = page.entries.filter((e) => e.entryType === 'directory');
        update((s) => ({
          treeEntries: { ...s.treeEntries, [path]: folders },
          entryVersions: withVersions(s, folders),
        }));
      } catch (error) {
        console.error('Load folder tree failed:', error);
      }
    },
    async toggleTreeNode(path: string) {
      const open = state().expandedPaths.includes(path);
      update((s) => ({
        expandedPaths: open ? s.expandedPaths.filter((p) => p !== path) : [...s.expandedPaths, path],
      }));
      if (!open) void actions.loadTreeChildren(path);
      await actions.navigateTo(path);
    },
    /** Opens a folder and all its ancestors in the tree, then shows it. */
    async openFolder(path: string) {
      const chain: string[] = [''];
      path.split('/').reduce((acc, part) => {
        const next = joinPath(acc, part);
        chain.push(next);
        return next;
      }, '');
      update((s) => ({ expandedPaths: [...new Set([...s.expandedPaths, ...chain])] }));
      chain.forEach((p) => void actions.loadTreeChildren(p));
      await actions.navigateTo(path);
    },
    selectEntry(path: string) {
      update({ selectedPaths: [path] });
    },
    toggleSelect(path: string) {
      update((s) => ({
        selectedPaths: s.selectedPaths.includes(path)
          ? s.selectedPaths.filter((p) => p !== path)
          : [...s.selectedPaths, path],
      }));
    },
    clearSelection() {
      update({ selectedPaths: [] });
    },
    setViewMode(mode: 'list' | 'grid') {
      update({ viewMode: mode });
    },
    async createDirectory(name: string) {
      const r = root();
      const current = state().currentPath;
      await fileBrowserClient.mkdir(r.rootId, joinPath(current, name), r.connectionId, r.project);
      forgetTree(current);
      if (state().expandedPaths.includes(current)) void actions.loadTreeChildren(current);
      await actions.refresh();
    },
    async renameEntry(path: string, newName: string) {
      const r = root();
      const version = versionOf(path);
      const parent = parentOf(path);
      const target = joinPath(parent, newName);
      await fileBrowserClient.rename(r.rootId, path, target, version, r.connectionId, r.project);
      forgetTree(parent, parentOf(target));
      if (state().expandedPaths.includes(parent)) void actions.loadTreeChildren(parent);
      await actions.refresh();
    },
    async deleteEntry(path: string) {
      const r = root();
      const version = versionOf(path);
      await fileBrowserClient.delete(r.rootId, path, version, r.connectionId, r.project);
      const parent = parentOf(path);
      forgetTree(parent);
      if (state().expandedPaths.includes(parent)) void actions.loadTreeChildren(parent);
      await actions.refresh();
    },
    reset() {
      update(initialBrowserState());
    },
  };
  return actions;
}

export type BrowserActions = ReturnType<typeof browserActions>;
