import { runWorkbenchAction } from '../actions/workbenchActions';
import { useConnectionStore } from '../state/connectionStore';
import { useTabStore } from '../state/tabStore';
import { OPEN_FILE_PREFIX, TOGGLE_CONNECTION_PREFIX } from './paletteEntries';

/** Carries out a palette entry: a generated file or connection entry, else the workbench action. */
export function runPaletteCommand(id: string): boolean {
  if (id.startsWith(OPEN_FILE_PREFIX)) {
    const fileId = id.slice(OPEN_FILE_PREFIX.length);
    // The file may have been closed or deleted since the palette listed it.
    const file = useConnectionStore.getState().files.find((f) => f.id === fileId);
    if (!file) return false;
    useTabStore.getState().openFileInTab({ id: file.id, name: file.name });
    return true;
  }
  if (id.startsWith(TOGGLE_CONNECTION_PREFIX)) {
    void useConnectionStore.getState().toggleConnection(id.slice(TOGGLE_CONNECTION_PREFIX.length));
    return true;
  }
  return runWorkbenchAction(id);
}
