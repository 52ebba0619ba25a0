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
  label: string;
  keys?: KeyBinding;
  modes: readonly InteractionMode[];
  run: () => void;
}

const layout = () => useLayoutStore.getState();

export const workbenchActions: readonly WorkbenchAction[] = [
  {
    id: 'new-file',
    label: '新建文件',
    keys: { alt: true, code: 'KeyN' },
    modes: ['studio'],
    run: () => layout().setNewFileDialogOpen(true),
  },
  {
    id: 'toggle-command-palette',
    label: '命令面板',
    keys: { alt: true, code: 'KeyK' },
    modes: ['studio', 'quest'],
    run: () => layout().toggleCommandPalette(),
  },
  {
    id: 'close-tab',
    label: '关闭标签页',
    keys: { alt: true, code: 'KeyW' },
    modes: ['studio'],
    run: () => {
      const { activeTabId, closeTab } = useTabStore.getState();
      if (activeTabId) closeTab(activeTabId);
    },
  },
  {
    id: 'show-catalog',
    label: 'Catalog',
    keys: { alt: true, code: 'KeyF' },
    modes: ['studio'],
    run: () => layout().setSidebarSection('catalog'),
  },
  {
    id: 'toggle-ai',
    label: 'SQL 智能助手',
    modes: ['studio'],
    run: () => layout().toggleAiPanel(),
  },
  {
    id: 'view-history',
    label: '查询历史',
    modes: ['studio'],
    run: () => layout().setSidebarSection('history'),
  },
  { id: 'execute', label: '执行查询', modes: ['studio'], run: () => runHandledCommand('execute') },
  { id: 'stop', label: '停止查询', modes: ['studio'], run: () => runHandledCommand('stop') },
  { id: 'save', label: '保存文件', modes: ['studio'], run: () => runHandledCommand('save') },
  { id: 'format', label: '格式化 SQL', modes: ['studio'], run: () => runHandledCommand('format') },
  { id: 'export-csv', label: '导出为 CSV', modes: ['studio'], run: () => runHandledCommand('export-csv') },
  { id: 'export-json', label: '导出为 JSON', modes: ['studio'], run: () => runHandledCommand('export-json') },
  {
    id: 'settings',
    label: '打开设置',
    modes: ['studio', 'quest'],
    run: () => useSettingsDialogStore.getState().openSettings(),
  },
  {
    id: 'add-connection',
    label: '添加连接',
    modes: ['studio', 'quest'],
    run: () => layout().setConnectionDialogOpen(true),
  },
  {
    id: 'refresh-catalog',
    label: '刷新 Catalog',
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
