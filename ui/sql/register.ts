import { setSelectHandler } from '../workbench/catalog/catalogActions';
import {
  preloadMainViews,
  registerMainView,
  registerSidebarPanel,
} from '../workbench/components/viewRegistry';
import { setCommandHandler } from '../workbench/palette/commandHandlers';
import { setNewEntryHandler } from '../workbench/state/newEntry';
import { installPendingInput } from './editor/pendingInput';
import { registerAnalysisViews } from './analysis/register';
import { registerSqlCommands } from './editor/workbenchCommands';
import { registerSnippetViews } from './snippets/register';
import { createFile, createFolder, insertGeneratedSelect, restoreUnsavedBuffers } from './files/sqlFileStore';

/** Plugs the SQL workbench into the frame; Monaco and the views load the first time they show. */
export function registerSqlWorkbench(): void {
  registerMainView('sql-editor', () =>
    import('./editor/SqlEditorView').then((m) => ({ default: m.SqlEditorView })),
  );
  registerMainView('results-panel', () =>
    import('./results/ResultsPanel').then((m) => ({ default: m.ResultsPanelView })),
  );
  registerMainView('history-result', () =>
    import('./results/HistoryResultView').then((m) => ({ default: m.HistoryResultView })),
  );
  setCommandHandler('export-csv', () => import('./results/exportResult').then((m) => m.exportResult('csv')));
  setCommandHandler('export-json', () =>
    import('./results/exportResult').then((m) => m.exportResult('json')),
  );
  registerSidebarPanel('explorer', () =>
    import('./files/ExplorerPanel').then((m) => ({ default: m.ExplorerPanel })),
  );
  registerMainView('file-info', () =>
    import('./files/FileInfoView').then((m) => ({ default: m.FileInfoView })),
  );
  registerMainView('workspace-file', () =>
    import('./files/WorkspaceFileView').then((m) => ({ default: m.WorkspaceFileView })),
  );
  registerSidebarPanel('version-history', () =>
    import('./versions/VersionHistoryPanel').then((m) => ({ default: m.VersionHistoryPanel })),
  );
  registerSidebarPanel('history', () =>
    import('./history/QueryHistoryPanel').then((m) => ({ default: m.QueryHistoryPanel })),
  );
  setNewEntryHandler(async (name, parentPath, type) => {
    if (type === 'folder') await createFolder(name, parentPath);
    else await createFile(name, parentPath);
  });
  setSelectHandler(insertGeneratedSelect);
  registerSqlCommands();
  // Chart, pivot, quality profile and job diagnostics views of the results panel.
  registerAnalysisViews();
  registerSnippetViews();
  restoreUnsavedBuffers();
  installPendingInput();
  preloadMainViews(['sql-editor', 'results-panel']);
}
