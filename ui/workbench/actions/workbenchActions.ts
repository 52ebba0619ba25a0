import { useLayoutStore, type InteractionMode } from '../state/layoutStore';
import { useTabStore } from '../state/tabStore';
import { useCatalogStore } from '../state/catalogStore';
import { runHandledCommand } from '../palette/commandHandlers';
import { useSettingsDialogStore } from '../settings/settingsDialogStore';

/** A key combination; `code` is the physical key, so Alt combinations work on every layout. */
export interface KeyBinding {
  alt?: boolean;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  code: string;
}

/** One workbench command; shortcuts and the command palette both run these. */
export interface WorkbenchAction {
  id: string;
  /** The catalogue key of the command's name. */
  labelKey: string;
  keys?: KeyBinding;
  modes: readonly InteractionMode[];
  run: () => void;
}

const layout = () => useLayoutStore.getState();

export const workbenchActions: readonly WorkbenchAction[] = [
  {
    id: 'new-file',
    labelKey: 'actions.newFile',
    keys: { alt: true, code: 'KeyN' },
    modes: ['studio'],
    run: () => layout().setNewFileDialogOpen(true),
  },
  {
    id: 'toggle-command-palette',
    labelKey: 'actions.commandPalette',
    keys: { alt: true, code: 'KeyK' },
    modes: ['studio', 'quest'],
    run: () => layout().toggleCommandPalette(),
  },
  {
    id: 'close-tab',
    labelKey: 'actions.closeTab',
    keys: { alt: true, code: 'KeyW' },
    modes: ['studio'],
    run: () => {
      const { activeTabId, closeTab } = useTabStore.getState();
      if (activeTabId) closeTab(activeTabId);
    },
  },
  {
    id: 'show-catalog',
    labelKey: 'actions.showCatalog',
    keys: { alt: true, code: 'KeyF' },
    modes: ['studio'],
    run: () => layout().setSidebarSection('catalog'),
  },
  {
    id: 'toggle-ai',
    labelKey: 'actions.toggleAi',
    modes: ['studio'],
    run: () => layout().toggleAiPanel(),
  },
  {
    id: 'view-history',
    labelKey: 'actions.history',
    modes: ['studio'],
    run: () => layout().setSidebarSection('history'),
  },
  { id: 'execute', labelKey: 'actions.execute', modes: ['studio'], run: () => runHandledCommand('execute') },
  { id: 'stop', labelKey: 'actions.stop', modes: ['studio'], run: () => runHandledCommand('stop') },
  { id: 'save', labelKey: 'actions.save', modes: ['studio'], run: () => runHandledCommand('save') },
  { id: 'format', labelKey: 'actions.format', modes: ['studio'], run: () => runHandledCommand('format') },
  {
    id: 'export-csv',
    labelKey: 'actions.exportCsv',
    modes: ['studio'],
    run: () => runHandledCommand('export-csv'),
  },
  {
    id: 'export-json',
    labelKey: 'actions.exportJson',
    modes: ['studio'],
    run: () => runHandledCommand('export-json'),
  },
  {
    id: 'settings',
    labelKey: 'actions.settings',
    modes: ['studio', 'quest'],
    run: () => useSettingsDialogStore.getState().openSettings(),
  },
  {
    id: 'add-connection',
    labelKey: 'actions.addConnection',
    modes: ['studio', 'quest'],
    run: () => layout().setConnectionDialogOpen(true),
  },
  {
    id: 'refresh-catalog',
    labelKey: 'actions.refreshCatalog',
    modes: ['studio', 'quest'],
    run: () => void useCatalogStore.getState().refreshCatalog(),
  },
];

function matches(
  binding: KeyBinding,
  event: Pick<KeyboardEvent, 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'code'>,
) {
  return (
    event.code === binding.code &&
    event.altKey === !!binding.alt &&
    event.ctrlKey === !!binding.ctrl &&
    event.metaKey === !!binding.meta &&
    event.shiftKey === !!binding.shift
  );
}

/** The action a key press runs in the given mode, if any. */
export function findShortcut(
  event: Pick<KeyboardEvent, 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'code'>,
  mode: InteractionMode,
  actions: readonly WorkbenchAction[] = workbenchActions,
): WorkbenchAction | undefined {
  return actions.find((a) => a.keys && a.modes.includes(mode) && matches(a.keys, event));
}

/** The window-wide key handler: runs the matching action and keeps the key from doing anything else. */
export function handleWorkbenchKeyDown(event: KeyboardEvent): void {
  const action = findShortcut(event, useLayoutStore.getState().interactionMode);
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  action.run();
}

export function runWorkbenchAction(id: string): boolean {
  const action = workbenchActions.find((a) => a.id === id);
  if (!action) return false;
  action.run();
  return true;
}
