import { createApiClient } from '../../api/client';
import { translate } from '../../i18n';
import { useTabStore } from './tabStore';
import { addToast } from './toastStore';

export type NewEntryHandler = (name: string, parentPath: string, type: 'file' | 'folder') => Promise<void>;

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** The header every new SQL file starts with. */
export function newFileTemplate(name: string, now = new Date()): string {
  const base = name.replace(/\.sql$/i, '');
  const stamp = `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())} ${twoDigits(
    now.getHours(),
  )}:${twoDigits(now.getMinutes())}`;
  return `--name: ${base}\n--create time: ${stamp}\n\nSELECT 1;\n`;
}

export function joinSqlPath(parentPath: string, name: string): string {
  return parentPath ? `${parentPath}/${name}` : name;
}

/**
 * Creates what the new-file dialog asks for through the backend's SQL storage. The SQL file
 * list replaces this with its own action (which also refreshes its tree) once it is loaded.
 */
const createThroughBackend: NewEntryHandler = async (name, parentPath, type) => {
  const client = createApiClient();
  if (type === 'folder') {
    try {
      await client.createFolder(joinSqlPath(parentPath, name));
      addToast(translate('fileToasts.folderCreated', { name }), 'success');
    } catch {
      addToast(translate('fileToasts.folderCreateFailed'), 'error');
    }
    return;
  }
  const fileName = name.endsWith('.sql') ? name : `${name}.sql`;
  const path = joinSqlPath(parentPath, fileName);
  try {
    await client.saveFileContent(path, newFileTemplate(name));
    useTabStore.getState().openFileInTab({ id: path, name: fileName });
  } catch (error) {
    addToast(error instanceof Error ? error.message : String(error), 'error');
  }
};

let handler: NewEntryHandler = createThroughBackend;

export function setNewEntryHandler(next: NewEntryHandler): void {
  handler = next;
}

export function createNewEntry(name: string, parentPath: string, type: 'file' | 'folder'): Promise<void> {
  return handler(name, parentPath, type);
}
