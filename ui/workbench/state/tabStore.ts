import { create } from 'zustand';
import { translate } from '../../i18n';
import { randomId } from './ids';

export type TabKind =
  | 'file'
  | 'table-detail'
  | 'import'
  | 'import-log'
  | 'history-result'
  | 'workspace-file'
  | 'file-info'
  | 'semantic-view'
  | 'semantic-wizard'
  | 'blob-preview'
  | 'binary-preview'
  | 'row-preview'
  | 'snippet-detail'
  | 'file-browser'
  | 'blendrun-task';

/** The parts of a query result a history tab is identified and labelled by. */
export interface HistoryResultRef {
  timestamp: number;
  sql?: string;
  [key: string]: unknown;
}

export interface BlobPendingLoad {
  rootId: string;
  path: string;
  /** The file browser's project, needed to resolve the entry into a reference. */
  project?: string;
}

export interface BlobPreviewPayload {
  connectionId: string;
  blobRef?: string;
  fileName?: string;
  mimeType?: string;
  previewMode?: string;
  fileSize?: number;
  pendingLoad?: BlobPendingLoad;
  [key: string]: unknown;
}

export interface BinaryPreviewPayload {
  binaryData: string;
  previewMode?: string;
  mimeType?: string;
  [key: string]: unknown;
}

export interface RowPreviewPayload {
  rowKey: string;
  row: Record<string, unknown>;
  columns: { name: string; [key: string]: unknown }[];
  rowIndex: number;
  [key: string]: unknown;
}

export type UiPatch = Record<string, unknown>;

export interface RowPreviewUi {
  columns: Record<string, UiPatch>;
  groups: Record<string, UiPatch>;
}

export interface FileInfoRecord {
  name: string;
  path: string;
  type: 'file' | 'folder';
  rootPath?: string;
  [key: string]: unknown;
}

export interface FileBrowserRoot {
  rootId: string;
  connectionId: string;
  project: string;
  displayName: string;
}

/** A fixed tab name from the catalogue, worded anew in the language in use. */
export interface TabLabel {
  key: string;
  values?: Record<string, string | number>;
}

export interface TabRecord {
  id: string;
  fileId: string;
  /** The name in the language of the moment the tab opened; `label`, when set, is what is shown. */
  name: string;
  label?: TabLabel;
  active: boolean;
  type: TabKind;
  tableName?: string;
  project?: string;
  connectionId?: string;
  schemaName?: string;
  taskId?: string;
  historyResult?: HistoryResultRef;
  workspacePath?: string;
  fileFormat?: string;
  viewMode?: string;
  fileInfo?: FileInfoRecord;
  semanticDomain?: string;
  semanticDomainName?: string;
  blobPreview?: BlobPreviewPayload;
  binaryPreview?: BinaryPreviewPayload;
  rowPreview?: RowPreviewPayload;
  rowPreviewUi?: RowPreviewUi;
  snippetId?: string;
  fileBrowser?: FileBrowserRoot;
  blendrunTaskId?: string;
}

/** Cached state of one table detail view; its shape belongs to that view. */
export type TableDetailCache = Record<string, unknown>;

export const TAB_LIMIT = 20;
export const BLENDRUN_ICON = '🧪';

interface TabStoreState {
  tabs: TabRecord[];
  activeTabId: string;
  tableDetailCaches: Record<string, TableDetailCache>;
  openFileInTab: (file: { id: string; name: string }) => void;
  closeTab: (id: string) => void;
  setActiveTab: (id: string) => void;
  openTableDetailTab: (tableName: string, project: string, connectionId: string, schemaName?: string) => void;
  openImportTab: () => void;
  openImportLogTab: (taskId: string, displayName?: string) => void;
  openHistoryResultTab: (result: HistoryResultRef) => void;
  openWorkspaceFileTab: (path: string, fileFormat: string) => void;
  openFileInfoTab: (info: FileInfoRecord) => void;
  openSemanticViewTab: (domain: string, domainName: string) => void;
  openSemanticWizardTab: () => void;
  openBlobPreviewTab: (preview: BlobPreviewPayload) => void;
  openBinaryPreviewTab: (preview: BinaryPreviewPayload) => void;
  openRowPreviewTab: (preview: RowPreviewPayload) => void;
  updateRowPreviewColumnUi: (tabId: string, column: string, patch: UiPatch) => void;
  updateRowPreviewGroupUi: (tabId: string, group: string, patch: UiPatch) => void;
  openSnippetDetailTab: (snippetId: string, title: string) => void;
  openFileBrowserTab: (root: FileBrowserRoot) => void;
  openBlendrunTaskTab: (taskId: string, name?: string) => void;
  getTableDetailCache: (
    connectionId: string,
    project: string,
    tableName: string,
  ) => TableDetailCache | undefined;
  setTableDetailCache: (
    connectionId: string,
    project: string,
    tableName: string,
    state: TableDetailCache,
  ) => void;
  updateTableDetailCache: (
    connectionId: string,
    project: string,
    tableName: string,
    patch: TableDetailCache,
  ) => void;
  clearTableDetailCache: (connectionId: string, project: string, tableName: string) => void;
}

/** Tab ids, least recently used first. Kept beside the store: nothing renders from it. */
let recentTabIds: string[] = [];

export function getRecentTabIds(): readonly string[] {
  return recentTabIds;
}

const fileBrowserTabClosedListeners = new Set<(tabId: string) => void>();

/** The file browser keeps per-tab state outside this store; closing its tab must discard it. */
export function onFileBrowserTabClosed(listener: (tabId: string) => void): () => void {
  fileBrowserTabClosedListeners.add(listener);
  return () => fileBrowserTabClosedListeners.delete(listener);
}

export function tableDetailCacheKey(connectionId: string, project: string, tableName: string): string {
  return `${connectionId}-${project}-${tableName}`;
}

function touch(id: string): void {
  recentTabIds = [...recentTabIds.filter((x) => x !== id), id];
}

/** The name a tab strip shows for a tab. */
export function tabTitle(tab: Pick<TabRecord, 'name' | 'label'>): string {
  return tab.label ? translate(tab.label.key, tab.label.values) : tab.name;
}

function named(key: string, values?: Record<string, string | number>): { name: string; label: TabLabel } {
  return { name: translate(key, values), label: values ? { key, values } : { key } };
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

function historyResultName(timestamp: number): { name: string; label: TabLabel } {
  const time = new Date(timestamp);
  return named('tabNames.historyResult', {
    time: `${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}:${twoDigits(time.getSeconds())}`,
  });
}

export function historyResultLabel(timestamp: number): string {
  return historyResultName(timestamp).name;
}

function rowPreviewName(preview: Pick<RowPreviewPayload, 'row' | 'columns' | 'rowIndex'>): {
  name: string;
  label?: TabLabel;
} {
  const first = preview.columns[0];
  const raw = first ? preview.row[first.name] : undefined;
  let value =
    raw === undefined || raw === null ? '' : typeof raw === 'object' ? JSON.stringify(raw) : String(raw);
  const chars = Array.from(value);
  if (chars.length > 20) value = `${chars.slice(0, 20).join('')}...`;
  const n = preview.rowIndex + 1;
  return value ? { name: `${value} · Row ${n}` } : named('preview.rowTitle', { n });
}

export function rowPreviewLabel(preview: Pick<RowPreviewPayload, 'row' | 'columns' | 'rowIndex'>): string {
  return rowPreviewName(preview).name;
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/**
 * Removes one tab when the strip holds more than the limit: the least recently used inactive
 * tab, or the first inactive tab in strip order when none of the used ones qualifies.
 */
function applyLimit(tabs: TabRecord[]): TabRecord[] {
  if (tabs.length <= TAB_LIMIT) return tabs;
  const inactive = new Set(tabs.filter((t) => !t.active).map((t) => t.id));
  const victim = recentTabIds.find((id) => inactive.has(id)) ?? tabs.find((t) => !t.active)?.id;
  if (victim === undefined) return tabs;
  recentTabIds = recentTabIds.filter((id) => id !== victim);
  return tabs.filter((t) => t.id !== victim);
}

type Fields = Omit<TabRecord, 'id' | 'active' | 'fileId' | 'name' | 'type'> & { fileId?: string };

export const useTabStore = create<TabStoreState>((set, get) => {
  /** Activates an existing tab, optionally replacing its record first. */
  const activateExisting = (id: string, replace?: (tab: TabRecord) => TabRecord) => {
    touch(id);
    set((state) => ({
      tabs: state.tabs.map((t) => {
        const next = t.id === id && replace ? replace(t) : t;
        return next.active === (t.id === id) ? next : { ...next, active: t.id === id };
      }),
      activeTabId: id,
    }));
  };

  const open = (
    matches: (tab: TabRecord) => boolean,
    make: () => { id: string; name: string; type: TabKind } & Fields,
    merge?: (tab: TabRecord) => TabRecord,
  ) => {
    const existing = get().tabs.find(matches);
    if (existing) {
      activateExisting(existing.id, merge);
      return;
    }
    const { fileId, ...rest } = make();
    const tab: TabRecord = { ...rest, fileId: fileId ?? '', active: true };
    touch(tab.id);
    set((state) => {
      const tabs = applyLimit([...state.tabs.map((t) => (t.active ? { ...t, active: false } : t)), tab]);
      return { tabs, activeTabId: tab.id };
    });
  };

  const updateCaches = (
    update: (caches: Record<string, TableDetailCache>) => Record<string, TableDetailCache>,
  ) => set((state) => ({ tableDetailCaches: update(state.tableDetailCaches) }));

  const updateRowUi = (tabId: string, part: 'columns' | 'groups', key: string, patch: UiPatch) =>
    set((state) => ({
      tabs: state.tabs.map((t) => {
        if (t.id !== tabId || t.type !== 'row-preview') return t;
        const ui = t.rowPreviewUi ?? { columns: {}, groups: {} };
        return {
          ...t,
          rowPreviewUi: { ...ui, [part]: { ...ui[part], [key]: { ...ui[part][key], ...patch } } },
        };
      }),
    }));

  return {
    tabs: [],
    activeTabId: '',
    tableDetailCaches: {},

    openFileInTab: (file) =>
      open(
        (t) => t.type === 'file' && t.fileId === file.id,
        () => ({ id: randomId(), fileId: file.id, name: file.name, type: 'file' }),
      ),

    setActiveTab: (id) => {
      if (!get().tabs.some((t) => t.id === id)) return;
      activateExisting(id);
    },

    closeTab: (id) => {
      const state = get();
      const closing = state.tabs.find((t) => t.id === id);
      if (!closing) return;
      recentTabIds = recentTabIds.filter((x) => x !== id);
      if (closing.type === 'table-detail' && closing.connectionId && closing.project && closing.tableName) {
        get().clearTableDetailCache(closing.connectionId, closing.project, closing.tableName);
      }
      if (closing.type === 'file-browser') fileBrowserTabClosedListeners.forEach((listener) => listener(id));
      const remaining = state.tabs.filter((t) => t.id !== id);
      if (remaining.length === 0) {
        set({ tabs: [], activeTabId: '' });
        return;
      }
      if (!closing.active) {
        set({ tabs: remaining });
        return;
      }
      const ids = new Set(remaining.map((t) => t.id));
      const nextId =
        [...recentTabIds].reverse().find((x) => ids.has(x)) ?? remaining[remaining.length - 1]!.id;
      touch(nextId);
      set({ tabs: remaining.map((t) => ({ ...t, active: t.id === nextId })), activeTabId: nextId });
    },

    openTableDetailTab: (tableName, project, connectionId, schemaName) =>
      open(
        (t) =>
          t.type === 'table-detail' &&
          t.tableName === tableName &&
          t.project === project &&
          t.connectionId === connectionId &&
          t.schemaName === schemaName,
        () => ({
          id: randomId(),
          type: 'table-detail',
          name: schemaName ? `${schemaName}.${tableName}` : tableName,
          tableName,
          project,
          connectionId,
          ...(schemaName === undefined ? {} : { schemaName }),
        }),
      ),

    openImportTab: () =>
      open(
        (t) => t.type === 'import',
        () => ({ id: randomId(), type: 'import', ...named('tabNames.import') }),
      ),

    openImportLogTab: (taskId, displayName) =>
      open(
        (t) => t.type === 'import-log' && t.taskId === taskId,
        () => ({
          id: randomId(),
          type: 'import-log',
          ...named('tabNames.importLog', { name: displayName || taskId.slice(0, 8) }),
          taskId,
        }),
      ),

    openHistoryResultTab: (result) =>
      open(
        (t) =>
          t.type === 'history-result' &&
          t.historyResult?.timestamp === result.timestamp &&
          t.historyResult?.sql === result.sql,
        () => ({
          id: randomId(),
          type: 'history-result',
          ...historyResultName(result.timestamp),
          historyResult: result,
        }),
      ),

    openWorkspaceFileTab: (path, fileFormat) =>
      open(
        (t) => t.type === 'workspace-file' && t.workspacePath === path,
        () => ({
          id: randomId(),
          type: 'workspace-file',
          name: lastSegment(path),
          workspacePath: path,
          fileFormat,
          viewMode: 'formatted',
        }),
      ),

    openFileInfoTab: (info) =>
      open(
        () => false,
        () => ({
          id: randomId(),
          type: 'file-info',
          name: info.type === 'folder' ? `📁 ${info.name}` : info.name,
          fileInfo: { ...info, rootPath: info.rootPath ?? info.path },
        }),
      ),

    openSemanticViewTab: (domain, domainName) =>
      open(
        (t) => t.type === 'semantic-view' && t.semanticDomain === domain,
        () => ({
          id: `semantic-view-${domain}`,
          type: 'semantic-view',
          name: `📖 ${domainName}`,
          semanticDomain: domain,
          semanticDomainName: domainName,
        }),
      ),

    openSemanticWizardTab: () =>
      open(
        (t) => t.type === 'semantic-wizard',
        () => ({
          id: `semantic-wizard-${randomId()}`,
          type: 'semantic-wizard',
          ...named('tabNames.semanticWizard'),
        }),
      ),

    openBlobPreviewTab: (preview) =>
      open(
        (t) => {
          if (t.type !== 'blob-preview' || !t.blobPreview) return false;
          if (t.blobPreview.connectionId !== preview.connectionId) return false;
          if (preview.blobRef) return t.blobPreview.blobRef === preview.blobRef;
          const want = preview.pendingLoad;
          const have = t.blobPreview.pendingLoad;
          return !!want && !!have && have.rootId === want.rootId && have.path === want.path;
        },
        () => ({
          id: `blob-preview-${randomId()}`,
          type: 'blob-preview',
          ...(preview.fileName ? { name: preview.fileName } : named('tabNames.blobPreview')),
          blobPreview: preview,
        }),
        (tab) => {
          const old = tab.blobPreview!;
          const merged: BlobPreviewPayload = { ...old };
          if (preview.blobRef) merged.blobRef = preview.blobRef;
          if (preview.fileName) merged.fileName = preview.fileName;
          for (const key of ['mimeType', 'previewMode', 'fileSize', 'pendingLoad'] as const) {
            if (preview[key] !== undefined) Object.assign(merged, { [key]: preview[key] });
          }
          if (!merged.fileName) return { ...tab, blobPreview: merged };
          const { label: _fixed, ...rest } = tab;
          return { ...rest, blobPreview: merged, name: merged.fileName };
        },
      ),

    openBinaryPreviewTab: (preview) =>
      open(
        (t) => t.type === 'binary-preview' && t.binaryPreview?.binaryData === preview.binaryData,
        () => ({
          id: `binary-preview-${randomId()}`,
          type: 'binary-preview',
          ...named('tabNames.binaryPreview'),
          binaryPreview: preview,
        }),
        (tab) => {
          const merged: BinaryPreviewPayload = {
            ...tab.binaryPreview!,
            binaryData: tab.binaryPreview!.binaryData,
          };
          if (preview.previewMode !== undefined) merged.previewMode = preview.previewMode;
          if (preview.mimeType !== undefined) merged.mimeType = preview.mimeType;
          return { ...tab, binaryPreview: merged };
        },
      ),

    openRowPreviewTab: (preview) =>
      open(
        (t) => t.type === 'row-preview' && t.rowPreview?.rowKey === preview.rowKey,
        () => ({
          id: `row-preview-${randomId()}`,
          type: 'row-preview',
          ...rowPreviewName(preview),
          rowPreview: preview,
          rowPreviewUi: { columns: {}, groups: {} },
        }),
      ),

    updateRowPreviewColumnUi: (tabId, column, patch) => updateRowUi(tabId, 'columns', column, patch),
    updateRowPreviewGroupUi: (tabId, group, patch) => updateRowUi(tabId, 'groups', group, patch),

    openSnippetDetailTab: (snippetId, title) =>
      open(
        (t) => t.type === 'snippet-detail' && t.snippetId === snippetId,
        () => ({ id: `snippet-${randomId()}`, type: 'snippet-detail', name: `📋 ${title}`, snippetId }),
      ),

    openFileBrowserTab: (root) =>
      open(
        (t) =>
          t.type === 'file-browser' &&
          t.fileBrowser?.rootId === root.rootId &&
          t.fileBrowser.connectionId === root.connectionId &&
          t.fileBrowser.project === root.project,
        () => ({
          id: `file-browser-${randomId()}`,
          type: 'file-browser',
          name: `📁 ${root.displayName}`,
          fileBrowser: root,
        }),
      ),

    openBlendrunTaskTab: (taskId, name) =>
      open(
        (t) => t.type === 'blendrun-task' && t.blendrunTaskId === taskId,
        () => ({
          id: `blendrun-task-${randomId()}`,
          type: 'blendrun-task',
          name: `${BLENDRUN_ICON} ${name || `Blendrun ${taskId.slice(0, 8)}`}`,
          blendrunTaskId: taskId,
        }),
      ),

    getTableDetailCache: (connectionId, project, tableName) =>
      get().tableDetailCaches[tableDetailCacheKey(connectionId, project, tableName)],

    setTableDetailCache: (connectionId, project, tableName, state) =>
      updateCaches((caches) => ({
        ...caches,
        [tableDetailCacheKey(connectionId, project, tableName)]: state,
      })),

    updateTableDetailCache: (connectionId, project, tableName, patch) =>
      updateCaches((caches) => {
        const key = tableDetailCacheKey(connectionId, project, tableName);
        const entry = caches[key];
        return entry ? { ...caches, [key]: { ...entry, ...patch } } : caches;
      }),

    clearTableDetailCache: (connectionId, project, tableName) =>
      updateCaches((caches) => {
        const key = tableDetailCacheKey(connectionId, project, tableName);
        if (!(key in caches)) return caches;
        const next = { ...caches };
        delete next[key];
        return next;
      }),
  };
});

/** Empties the store and its recently-used list; the page starts this way, tests between cases. */
export function resetTabStore(): void {
  recentTabIds = [];
  useTabStore.setState({ tabs: [], activeTabId: '', tableDetailCaches: {} });
}
