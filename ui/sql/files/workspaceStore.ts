import { create } from 'zustand';
import { workspaceClient } from '../../api/workspaceClient';
import { translate } from '../../i18n';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';

export interface WorkspaceNode {
  name: string;
  path: string;
  type: string;
  children?: WorkspaceNode[];
  size?: number;
  lastModified?: number;
  readOnly?: boolean;
}

interface WorkspaceStoreState {
  workspaceTree: WorkspaceNode | null;
  workspaceLoading: boolean;
  workspaceRootPath: string;
  loadWorkspaceTree: () => Promise<void>;
  refreshWorkspaceTree: () => Promise<void>;
  saveWorkspaceFile: (path: string, content: string) => Promise<boolean>;
  deleteWorkspaceFile: (path: string) => Promise<boolean>;
  deleteWorkspaceFolder: (path: string) => Promise<boolean>;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Generated knowledge files are shown read-only. */
export function isReadOnlyWorkspacePath(path: string): boolean {
  const p = path.replace(/\\/g, '/').replace(/^\/+/, '').toLowerCase();
  return ['knowledge/metadata/', 'knowledge/semantic/runtime/', 'knowledge/semantic/suggestions/'].some(
    (prefix) => p.startsWith(prefix),
  );
}

export function workspaceFileFormat(path: string): string {
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return ['md', 'json', 'csv', 'log'].includes(ext) ? ext : 'txt';
}

function closeWorkspaceTabs(match: (path: string) => boolean): void {
  const { tabs, closeTab } = useTabStore.getState();
  for (const tab of tabs)
    if (tab.type === 'workspace-file' && tab.workspacePath && match(tab.workspacePath)) closeTab(tab.id);
}

export const useWorkspaceStore = create<WorkspaceStoreState>((set, get) => {
  const load = async () => {
    set({ workspaceLoading: true });
    try {
      const [tree, root] = await Promise.all([
        workspaceClient.getTree<WorkspaceNode>(),
        workspaceClient.getWorkspaceRoot(),
      ]);
      set({ workspaceTree: tree, workspaceRootPath: root });
    } catch (error) {
      console.error('Failed to load workspace tree:', error);
      addToast(translate('explorer.workspaceLoadFailed'), 'error');
    } finally {
      set({ workspaceLoading: false });
    }
  };
  return {
    workspaceTree: null,
    workspaceLoading: false,
    workspaceRootPath: '',
    loadWorkspaceTree: load,
    refreshWorkspaceTree: load,
    saveWorkspaceFile: async (path, content) => {
      try {
        await workspaceClient.writeFile(path, content);
        addToast(translate('explorer.workspaceSaved'), 'success');
        return true;
      } catch (error) {
        addToast(translate('explorer.workspaceSaveFailed', { message: message(error) }), 'error');
        return false;
      }
    },
    deleteWorkspaceFile: async (path) => {
      try {
        await workspaceClient.deleteFile(path);
        addToast(translate('explorer.workspaceFileDeleted'), 'info');
        await get().loadWorkspaceTree();
        closeWorkspaceTabs((p) => p === path);
        return true;
      } catch (error) {
        addToast(translate('explorer.workspaceFileDeleteFailed', { message: message(error) }), 'error');
        return false;
      }
    },
    deleteWorkspaceFolder: async (path) => {
      try {
        await workspaceClient.deleteDirectory(path);
        addToast(translate('explorer.workspaceFolderDeleted'), 'info');
        await get().loadWorkspaceTree();
        closeWorkspaceTabs((p) => p === path || p.startsWith(`${path}/`));
        return true;
      } catch (error) {
        addToast(translate('explorer.workspaceFolderDeleteFailed', { message: message(error) }), 'error');
        return false;
      }
    },
  };
});
