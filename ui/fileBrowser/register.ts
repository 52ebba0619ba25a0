import { registerMainView, registerSidebarPanel } from '../workbench/components/viewRegistry';
import { onFileBrowserTabClosed } from '../workbench/state/tabStore';
import { useBrowserStates } from './state/browserStore';
import { useTransferQueue } from './state/transferQueue';

/** Plugs the file manager panel and the volume tab in, and picks up unfinished uploads. */
export function registerFileBrowser(): void {
  registerSidebarPanel('file-manager', () =>
    import('./components/FileManagerPanel').then((m) => ({ default: m.FileManagerPanel })),
  );
  registerMainView('file-browser', () =>
    import('./components/FileBrowserTab').then((m) => ({ default: m.FileBrowserTab })),
  );
  onFileBrowserTabClosed((tabId) => useBrowserStates.getState().drop(tabId));
  useTransferQueue.getState().resumePendingTasks();
}
