import { useState } from 'react';
import { useTabStore } from '../../workbench/state/tabStore';

/**
 * A view's own choices that must outlive the view while its tab exists: only the active tab's
 * view is mounted, so switching tabs would otherwise forget them. Entries go with their tab.
 */
const entries = new Map<string, unknown>();

useTabStore.subscribe((state, previous) => {
  if (state.tabs === previous.tabs) return;
  const open = new Set(state.tabs.map((t) => t.id));
  for (const id of entries.keys()) if (!open.has(id)) entries.delete(id);
});

export function useTabScopedState<T>(tabId: string, initial: () => T): [T, (next: T) => void] {
  const [value, setValue] = useState<T>(() => (entries.has(tabId) ? (entries.get(tabId) as T) : initial()));
  const set = (next: T) => {
    entries.set(tabId, next);
    setValue(next);
  };
  return [value, set];
}
