import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { TabKind, TabRecord } from '../state/tabStore';
import type { SidebarSection } from '../state/layoutStore';

export interface TabViewProps {
  tab: TabRecord;
}

type ViewLoader = () => Promise<{ default: ComponentType<TabViewProps> }>;

/**
 * The views of the main area: the editor and results around SQL files, one view per other tab
 * kind, named as that kind, and the assistant. Each id is also the title key the notice shows
 * until the view itself is registered.
 */
export type MainViewId = 'sql-editor' | 'results-panel' | Exclude<TabKind, 'file'> | 'assistant';

const pendingLoader =
  (id: MainViewId): ViewLoader =>
  () =>
    import('./PendingViewForId').then((m) => ({ default: m.pendingViewFor(id) }));

const loaders = new Map<MainViewId, ViewLoader>();
const cache = new Map<MainViewId, LazyExoticComponent<ComponentType<TabViewProps>>>();

/** One load per view, shared by an early preload and the view's first showing. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let promise: Promise<T> | null = null;
  return () => {
    promise ??= load().catch((error: unknown) => {
      // A failed fetch may be tried again by the next showing.
      promise = null;
      throw error;
    });
    return promise;
  };
}

/** Lets a feature plug its view into the main area; it is loaded the first time it is shown. */
export function registerMainView(id: MainViewId, loader: ViewLoader): void {
  loaders.set(id, once(loader));
  cache.delete(id);
}

/** What counts as the user turning to the page. */
const FIRST_INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'] as const;

/**
 * Fetches registered views at the first idle moment after the user first turns to the page, so
 * that the views a user opens first (the SQL editor) are ready before they can be asked for. Not
 * before: the editor's code holds about 20 MB of the page's memory, which a workbench left alone
 * after its start does not need.
 */
export function preloadMainViews(ids: readonly MainViewId[]): void {
  const load = () => {
    for (const id of ids)
      void loaders
        .get(id)?.()
        .catch(() => undefined);
  };
  if (typeof window === 'undefined') return;
  const idle = (
    window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }
  ).requestIdleCallback;
  const onFirstInput = () => {
    for (const type of FIRST_INPUT_EVENTS) window.removeEventListener(type, onFirstInput, true);
    // At the first idle moment (or within a second on a busy machine).
    if (idle) idle(load, { timeout: 1000 });
    else setTimeout(load, 0);
  };
  for (const type of FIRST_INPUT_EVENTS)
    window.addEventListener(type, onFirstInput, { capture: true, passive: true });
}

export function mainViewComponent(id: MainViewId): LazyExoticComponent<ComponentType<TabViewProps>> {
  let component = cache.get(id);
  if (!component) {
    component = lazy(loaders.get(id) ?? pendingLoader(id));
    cache.set(id, component);
  }
  return component;
}

/** Kinds whose view fills the main area, each needing its kind-specific field. */
export function fullAreaView(tab: TabRecord): MainViewId | null {
  const needs: Partial<Record<MainViewId, boolean>> = {
    'table-detail': true,
    import: true,
    'import-log': !!tab.taskId,
    'history-result': !!tab.historyResult,
    'workspace-file': !!tab.workspacePath,
    'file-info': !!tab.fileInfo,
    'semantic-wizard': true,
    'semantic-view': !!tab.semanticDomain,
    'snippet-detail': !!tab.snippetId,
    'file-browser': !!tab.fileBrowser,
    'blendrun-task': !!tab.blendrunTaskId,
  };
  return tab.type !== 'file' && needs[tab.type] ? tab.type : null;
}

/** The view above the results panel for every other tab. */
export function upperView(tab: TabRecord | undefined): MainViewId | null {
  if (!tab) return null;
  if (tab.type === 'blob-preview' && tab.blobPreview) return 'blob-preview';
  if (tab.type === 'binary-preview' && tab.binaryPreview) return 'binary-preview';
  if (tab.type === 'row-preview' && tab.rowPreview) return 'row-preview';
  if (tab.fileId) return 'sql-editor';
  return null;
}

/** The identity a view is keyed by, so another tab of the same kind starts a fresh view. */
export function viewKey(tab: TabRecord): string {
  switch (tab.type) {
    case 'table-detail':
      return `${tab.connectionId}|${tab.project}|${tab.schemaName ?? '\u0000'}|${tab.tableName}`;
    case 'file':
      return tab.fileId;
    default:
      return tab.id;
  }
}

/** Panels outside the tab model: the assistant beside the tabs and the full-width quest view. */
export type PanelId = 'assistant-side' | 'assistant-quest';

type PanelLoader = () => Promise<{ default: ComponentType }>;
const panelLoaders = new Map<PanelId, PanelLoader>();
const panelCache = new Map<PanelId, LazyExoticComponent<ComponentType>>();

export function registerPanelView(id: PanelId, loader: PanelLoader): void {
  panelLoaders.set(id, loader);
  panelCache.delete(id);
}

export function hasPanelView(id: PanelId): boolean {
  return panelLoaders.has(id);
}

export function panelComponent(id: PanelId): LazyExoticComponent<ComponentType> {
  let component = panelCache.get(id);
  if (!component) {
    const fallback: PanelLoader = () =>
      import('./PendingViewForId').then((m) => ({ default: m.pendingPanelFor(id) }));
    component = lazy(panelLoaders.get(id) ?? fallback);
    panelCache.set(id, component);
  }
  return component;
}

/** Sidebar sections plug their panel in here; until then the section shows a notice. */
type SidebarPanelLoader = () => Promise<{ default: ComponentType }>;
const sidebarLoaders = new Map<SidebarSection, SidebarPanelLoader>();
const sidebarCache = new Map<SidebarSection, LazyExoticComponent<ComponentType>>();

const ownHeaders = new Set<SidebarSection>();

/** `ownHeader`: the panel heads itself (with its actions), so the frame shows no second title. */
export function registerSidebarPanel(
  id: SidebarSection,
  loader: SidebarPanelLoader,
  options: { ownHeader?: boolean } = {},
): void {
  sidebarLoaders.set(id, loader);
  sidebarCache.delete(id);
  if (options.ownHeader) ownHeaders.add(id);
  else ownHeaders.delete(id);
}

export function sidebarPanelHasOwnHeader(id: SidebarSection): boolean {
  return ownHeaders.has(id);
}

/** The registered panel of a section, or null while the section has none. */
export function sidebarPanelComponent(id: SidebarSection): LazyExoticComponent<ComponentType> | null {
  const loader = sidebarLoaders.get(id);
  if (!loader) return null;
  let component = sidebarCache.get(id);
  if (!component) {
    component = lazy(loader);
    sidebarCache.set(id, component);
  }
  return component;
}
