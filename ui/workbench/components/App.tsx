import { createElement, useCallback, useEffect, useMemo, useState } from 'react';
import { createApiClient } from '../../api/client';
import { handleWorkbenchKeyDown } from '../actions/workbenchActions';
import { useBackendStore } from '../state/backendStore';
import { useLayoutStore } from '../state/layoutStore';
import { createNewEntry } from '../state/newEntry';
import { useTabStore } from '../state/tabStore';
import { applyThemeAttributes } from '../state/theme';
import { useThemeStore } from '../state/themeStore';
import { CommandPalette } from '../palette/CommandPalette';
import { runPaletteCommand } from '../palette/runPaletteCommand';
import { SettingsDialog } from '../settings/SettingsDialog';
import { MainArea } from './MainArea';
import { folderOptions, NewFileDialog, type FolderOption, type SqlTreeNode } from './NewFileDialog';
import { ConnectionDialog } from '../connections/ConnectionDialog';
import { startConnectionSync } from '../connections/startupSync';
import { setPreferencesLoader, useConnectionStore } from '../state/connectionStore';
import { useQueryHistoryStore } from '../../sql/history/historyStore';
import { Sidebar } from './Sidebar';
import { BackendStoppedBanner } from './BackendStoppedBanner';
import { LoadBoundary } from './LoadBoundary';
import { StatusBar } from './StatusBar';
import { TabStrip } from './TabStrip';
import { TitleBar } from './TitleBar';
import { ToastHost } from './ToastHost';
import { panelComponent } from './viewRegistry';
import './theme.css';
import './workbench.css';

function Panel({ id }: { id: 'assistant-side' | 'assistant-quest' }) {
  return <LoadBoundary>{createElement(panelComponent(id))}</LoadBoundary>;
}

/** Loads the SQL folders for the new-file dialog each time it opens; without them only the root is offered. */
function useSqlFolders(open: boolean): FolderOption[] {
  const [folders, setFolders] = useState<FolderOption[]>(() => folderOptions(null));
  useEffect(() => {
    if (!open) return;
    let current = true;
    createApiClient()
      .getFileTree<SqlTreeNode>()
      .then((tree) => current && setFolders(folderOptions(tree)))
      .catch((error: unknown) => {
        console.warn('Failed to load the SQL folders:', error);
        if (current) setFolders(folderOptions(null));
      });
    return () => {
      current = false;
    };
  }, [open]);
  return folders;
}

/** Ids of the SQL files with unsaved edits, for the dots in the tab strip. */
function useModifiedFileIds(): ReadonlySet<string> {
  // Selected as one text (paths never hold NUL), so typing (which replaces the file list) re-renders nothing here.
  const ids = useConnectionStore((s) =>
    s.files
      .filter((f) => f.modified === true)
      .map((f) => f.id)
      .join('\u0000'),
  );
  return useMemo(() => new Set(ids ? ids.split('\u0000') : []), [ids]);
}

export function App() {
  const checkHealth = useBackendStore((s) => s.checkHealth);
  const mode = useLayoutStore((s) => s.interactionMode);
  const aiPanelOpen = useLayoutStore((s) => s.aiPanelOpen);
  const newFileOpen = useLayoutStore((s) => s.newFileDialogOpen);
  const setNewFileOpen = useLayoutStore((s) => s.setNewFileDialogOpen);
  const paletteOpen = useLayoutStore((s) => s.commandPaletteOpen);
  const setPaletteOpen = useLayoutStore((s) => s.setCommandPaletteOpen);
  const connectionDialogOpen = useLayoutStore((s) => s.connectionDialogOpen);
  const setConnectionDialogOpen = useLayoutStore((s) => s.setConnectionDialogOpen);
  const activeTab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const folders = useSqlFolders(newFileOpen);
  const modifiedFileIds = useModifiedFileIds();
  const historyCount = useQueryHistoryStore((s) => s.queryHistory.length);
  const hasConnections = useConnectionStore((s) => s.connections.length > 0);
  const context = useConnectionStore((s) => s.currentContext);
  const contextRecord = useConnectionStore((s) =>
    s.currentContext ? s.connections.find((c) => c.id === s.currentContext?.connectionId) : undefined,
  );

  useEffect(() => {
    applyThemeAttributes(useThemeStore.getState().theme);
    void checkHealth();
    // Capture phase: the SQL editor handles keys itself and must not swallow workbench shortcuts.
    window.addEventListener('keydown', handleWorkbenchKeyDown, true);
    return () => window.removeEventListener('keydown', handleWorkbenchKeyDown, true);
  }, [checkHealth]);

  // Until the backend has its connections ready, this keeps trying every 2 seconds; the theme
  // preference loads once the SQL file tree is in.
  useEffect(() => {
    setPreferencesLoader(() => useThemeStore.getState().loadPreferences());
    const stop = startConnectionSync();
    return () => {
      stop();
      setPreferencesLoader(null);
    };
  }, []);

  const closeNewFile = useCallback(() => setNewFileOpen(false), [setNewFileOpen]);
  const closePalette = useCallback(() => setPaletteOpen(false), [setPaletteOpen]);
  const closeConnectionDialog = useCallback(() => setConnectionDialogOpen(false), [setConnectionDialogOpen]);

  const connection =
    context && contextRecord?.connected ? { name: contextRecord.name, project: context.projectName } : null;
  const activeFileName = activeTab?.type === 'file' ? activeTab.name : null;

  return (
    <div className="wb-root" data-testid="app-root" data-mode={mode}>
      <TitleBar connectionName={context ? (contextRecord?.name ?? context.connectionId) : null} />
      <BackendStoppedBanner />
      <div className="wb-body">
        {mode === 'studio' ? (
          <>
            <Sidebar />
            <main className="wb-main">
              <TabStrip modifiedFileIds={modifiedFileIds} />
              <MainArea
                hasConnection={hasConnections}
                onAddConnection={() => setConnectionDialogOpen(true)}
                onNewFile={() => setNewFileOpen(true)}
              />
            </main>
            {aiPanelOpen && (
              <aside className="wb-ai-panel" data-testid="ai-side-panel">
                <Panel id="assistant-side" />
              </aside>
            )}
          </>
        ) : (
          <section className="wb-quest" data-testid="quest-view">
            <Panel id="assistant-quest" />
          </section>
        )}
      </div>
      <StatusBar connection={connection} activeFileName={activeFileName} historyCount={historyCount} />
      <NewFileDialog
        open={newFileOpen}
        folders={folders}
        onClose={closeNewFile}
        onSubmit={(name, parent, type) => void createNewEntry(name, parent, type)}
      />
      <CommandPalette open={paletteOpen} onClose={closePalette} onCommand={runPaletteCommand} />
      <SettingsDialog />
      <ConnectionDialog open={connectionDialogOpen} onClose={closeConnectionDialog} />
      <ToastHost />
    </div>
  );
}
