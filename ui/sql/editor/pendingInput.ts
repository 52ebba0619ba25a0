import { runHandledCommand } from '../../workbench/palette/commandHandlers';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { translate } from '../../i18n';

/**
 * Keys meant for the SQL editor before it exists. A file tab opens at once, but its editor needs
 * its code and a moment to build; what the user types meanwhile is kept here and typed into the
 * editor when it mounts, and a run asked for meanwhile runs then, after the text is in. Once the
 * editor is there it handles its keys itself; a run key pressed elsewhere in the workbench still
 * runs the active file.
 */

interface Pending {
  fileId: string;
  text: string;
  run: boolean;
}

let readyFileId: string | null = null;
let pending: Pending | null = null;

/** The editor of this file is mounted (or none is, for null). */
export function setEditorReady(fileId: string | null): void {
  readyFileId = fileId;
}

/** What was typed for this file before its editor existed; taken once. */
export function takePendingInput(fileId: string): { text: string; run: boolean } | null {
  const taken = pending && pending.fileId === fileId ? pending : null;
  pending = null;
  return taken && (taken.text || taken.run) ? { text: taken.text, run: taken.run } : null;
}

function activeFileId(): string | null {
  const { tabs, activeTabId } = useTabStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab?.type === 'file' && tab.fileId ? tab.fileId : null;
}

function nothingFocused(): boolean {
  const focused = document.activeElement;
  return !focused || focused === document.body || focused === document.documentElement;
}

const isRunKey = (e: KeyboardEvent) =>
  e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;

/** Handles a key the editor did not take; answers whether it was used. */
export function handlePendingKey(event: KeyboardEvent): boolean {
  if (event.defaultPrevented || event.isComposing) return false;
  const fileId = activeFileId();
  if (isRunKey(event)) {
    // In a text field of another view the key is that view's.
    if (
      !nothingFocused() &&
      !(event.target instanceof Element && event.target.closest('[data-testid="sql-editor"]'))
    )
      return false;
    event.preventDefault();
    if (!fileId) {
      addToast(translate('query.noActiveFile'), 'info');
      return true;
    }
    if (readyFileId === fileId) {
      runHandledCommand('execute');
      return true;
    }
    pending = pending?.fileId === fileId ? { ...pending, run: true } : { fileId, text: '', run: true };
    return true;
  }
  if (!fileId || readyFileId === fileId || !nothingFocused()) return false;
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  const current = pending?.fileId === fileId ? pending : { fileId, text: '', run: false };
  // Keys after a queued run belong to the next edit, not to the text that run takes.
  if (current.run) return false;
  let text = current.text;
  if (event.key === 'Enter') text += '\n';
  else if (event.key === 'Backspace') text = text.slice(0, -1);
  else if (event.key === 'Tab') text += '    ';
  else if (event.key.length === 1) text += event.key;
  else return false;
  event.preventDefault();
  pending = { ...current, text };
  return true;
}

/** Installs the workbench-level listener; returns the function that removes it. */
export function installPendingInput(): () => void {
  // Bubble phase: the editor, when it has focus, takes its keys before they get here.
  const onKey = (event: KeyboardEvent) => void handlePendingKey(event);
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
