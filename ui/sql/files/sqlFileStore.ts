import { createApiClient } from '../../api/client';
import { translate } from '../../i18n';
import {
  freshFileContent,
  insertIntoContent,
  type GeneratedSelect,
} from '../../workbench/catalog/generateSelect';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { joinSqlPath, newFileTemplate } from '../../workbench/state/newEntry';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { clearBufferBackup, readBufferBackups, writeBufferBackup } from './bufferBackup';

/** A SQL file as the workbench holds it: id equals path; content is empty until loaded. */
export interface SqlFile {
  id: string;
  path: string;
  name: string;
  content: string;
  modified: boolean;
}

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function asSqlFile(record: { id: string; name: string; [field: string]: unknown }): SqlFile {
  return {
    id: record.id,
    path: typeof record.path === 'string' ? record.path : record.id,
    name: record.name,
    content: typeof record.content === 'string' ? record.content : '',
    modified: record.modified === true,
  };
}

export function sqlFiles(): SqlFile[] {
  return useConnectionStore.getState().files.map(asSqlFile);
}

export function findSqlFile(path: string): SqlFile | undefined {
  return sqlFiles().find((f) => f.path === path);
}

function putFile(file: SqlFile): void {
  useConnectionStore.getState().updateFiles((files) => {
    const at = files.findIndex((f) => f.id === file.id);
    if (at < 0) return [...files, { ...file }];
    const next = [...files];
    next[at] = { ...file };
    return next;
  });
}

function patchFile(path: string, patch: Partial<SqlFile>): void {
  useConnectionStore
    .getState()
    .updateFiles((files) => files.map((f) => (asSqlFile(f).path === path ? { ...f, ...patch } : f)));
}

function removeFiles(match: (path: string) => boolean): void {
  useConnectionStore.getState().updateFiles((files) => files.filter((f) => !match(asSqlFile(f).path)));
}

function openTab(file: SqlFile): void {
  useTabStore.getState().openFileInTab({ id: file.id, name: file.name });
}

function closeTabsOf(match: (fileId: string) => boolean): void {
  const { tabs, closeTab } = useTabStore.getState();
  for (const tab of tabs) if (tab.type === 'file' && match(tab.fileId)) closeTab(tab.id);
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function refreshFileTree(): Promise<void> {
  const client = createApiClient();
  try {
    const [fileTree, sqlDirectory] = await Promise.all([
      client.getFileTree(),
      client.getSqlDirectory<string>(),
    ]);
    useConnectionStore.setState({
      fileTree,
      sqlDirectory: typeof sqlDirectory === 'string' ? sqlDirectory : '',
    });
  } catch (error) {
    console.warn('Failed to refresh file tree:', error);
  }
}

/** Creates a SQL file (".sql" added unless present), opens it and saves it to the backend. */
export async function createFile(name: string, parentPath = '', content?: string): Promise<SqlFile | null> {
  const fileName = name.endsWith('.sql') ? name : `${name}.sql`;
  const path = joinSqlPath(parentPath, fileName);
  if (findSqlFile(path)) {
    addToast(translate('fileToasts.exists', { name: fileName }), 'error');
    return null;
  }
  const file: SqlFile = {
    id: path,
    path,
    name: fileName,
    content: content ?? newFileTemplate(name),
    modified: false,
  };
  putFile(file);
  openTab(file);
  addToast(translate('fileToasts.created', { name: fileName }), 'success');
  try {
    await createApiClient().saveFileContent(path, file.content);
  } catch {
    addToast(translate('fileToasts.saveFileFailed'), 'error');
  }
  await refreshFileTree();
  return file;
}

export async function createFolder(name: string, parentPath = ''): Promise<void> {
  try {
    await createApiClient().createFolder(joinSqlPath(parentPath, name));
    addToast(translate('fileToasts.folderCreated', { name }), 'success');
    await refreshFileTree();
  } catch {
    addToast(translate('fileToasts.folderCreateFailed'), 'error');
  }
}

/** The editor's every change ends here; the text stays in memory (and in the local backup) until saved. */
export function updateFileContent(path: string, content: string): void {
  const file = findSqlFile(path);
  if (!file || file.content === content) return;
  patchFile(path, { content, modified: true });
  writeBufferBackup(path, content);
}

type SaveListener = (path: string) => void;
const saveListeners = new Set<SaveListener>();

/** Views that show something derived from the stored file (its versions) follow saves here. */
export function onFileSaved(listener: SaveListener): () => void {
  saveListeners.add(listener);
  return () => saveListeners.delete(listener);
}

export async function saveFile(path: string): Promise<void> {
  const file = findSqlFile(path);
  if (!file) return;
  try {
    await createApiClient().saveFileContent(path, file.content);
    // Typing may have gone on while the save was on its way; only the saved text is clean.
    if (findSqlFile(path)?.content === file.content) {
      patchFile(path, { modified: false });
      clearBufferBackup(path);
    }
    addToast(translate('fileToasts.saved'), 'success');
  } catch {
    addToast(translate('fileToasts.saveFailed'), 'error');
    return;
  }
  for (const listener of saveListeners) listener(path);
}

export async function deleteFile(path: string): Promise<void> {
  try {
    await createApiClient().deleteSqlFile(path);
    removeFiles((p) => p === path);
    clearBufferBackup(path);
    closeTabsOf((id) => id === path);
    addToast(translate('fileToasts.deleted'), 'info');
    await refreshFileTree();
  } catch {
    addToast(translate('fileToasts.deleteFailed'), 'error');
  }
}

export async function deleteSqlFolder(path: string): Promise<void> {
  const inside = (p: string) => p === path || p.startsWith(`${path}/`);
  try {
    await createApiClient().deleteFolder(path);
    closeTabsOf(inside);
    for (const f of sqlFiles()) if (inside(f.path)) clearBufferBackup(f.path);
    removeFiles(inside);
    addToast(translate('fileToasts.folderDeleted'), 'info');
    await refreshFileTree();
  } catch (error) {
    addToast(translate('fileToasts.folderDeleteFailed', { message: message(error) }), 'error');
  }
}

/**
 * Shows a file in its tab. A loaded file keeps its in-memory text; a record without content is
 * loaded from the backend first and opens nothing when that fails.
 */
export async function openFile(record: { path: string; name?: string; content?: string }): Promise<void> {
  const loaded = findSqlFile(record.path);
  if (loaded) {
    openTab(loaded);
    return;
  }
  const name = record.name ?? lastSegment(record.path);
  if (record.content) {
    const file: SqlFile = {
      id: record.path,
      path: record.path,
      name,
      content: record.content,
      modified: false,
    };
    putFile(file);
    openTab(file);
    return;
  }
  const content = await createApiClient().getFileContent(record.path);
  if (content === null || content === undefined) return;
  // Another open may have loaded it meanwhile; that copy (maybe edited) wins.
  const again = findSqlFile(record.path);
  if (again) {
    openTab(again);
    return;
  }
  const file: SqlFile = {
    id: record.path,
    path: record.path,
    name,
    content: String(content),
    modified: false,
  };
  putFile(file);
  openTab(file);
}

/** Replaces the in-memory text with what the backend now holds (after a restore). */
export async function reloadFileContent(path: string): Promise<boolean> {
  const content = await createApiClient().getFileContent(path);
  if (content === null || content === undefined) return false;
  patchFile(path, { content: String(content), modified: false });
  clearBufferBackup(path);
  return true;
}

/** Text from the assistant: appended to the active file, or a new "AI Generated Query" file. */
export async function insertSqlFromAssistant(sql: string): Promise<void> {
  const active = activeSqlFile();
  if (active) {
    const old = active.content.trim();
    updateFileContent(active.path, old ? `${old}\n\n${sql}` : sql);
    addToast(translate('explorer.appendedAiSql'), 'success');
    return;
  }
  const file = await createFile('AI Generated Query');
  if (file) updateFileContent(file.path, sql);
}

/**
 * A SELECT generated from the catalog: into the active file (replacing an untouched starter), or
 * into a new file named by the table.
 */
export async function insertGeneratedSelect(generated: GeneratedSelect): Promise<void> {
  const active = activeSqlFile();
  if (active) {
    updateFileContent(active.path, insertIntoContent(active.content, generated));
    addToast(translate('app.insertedQuery', { name: generated.qualified }), 'info');
    return;
  }
  const file = await createFile(generated.qualified);
  if (file) updateFileContent(file.path, freshFileContent(generated));
}

export function activeSqlFile(): SqlFile | undefined {
  const { tabs, activeTabId } = useTabStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab?.fileId ? findSqlFile(tab.fileId) : undefined;
}

/** Unsaved buffers of an earlier session come back as modified files. */
export function restoreUnsavedBuffers(): void {
  for (const [path, content] of Object.entries(readBufferBackups())) {
    const existing = findSqlFile(path);
    if (existing) {
      if (existing.content !== content) patchFile(path, { content, modified: true });
      continue;
    }
    putFile({ id: path, path, name: lastSegment(path), content, modified: true });
  }
}
