import { create } from 'zustand';
import { createApiClient } from '../../api/client';
import { translate } from '../../i18n';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { historyRecordToResult, type HistoryRecord } from '../results/historyResult';
import type { QueryResult } from '../state/queryExecutionStore';

export const HISTORY_PAGE_SIZE = 20;

interface QueryHistoryState {
  queryHistory: QueryResult[];
  hasMoreHistory: boolean;
  historyPage: number;
  refreshHistory: () => Promise<void>;
  loadMoreHistory: () => Promise<void>;
}

async function fetchHistory(limit: number): Promise<QueryResult[]> {
  const list = await createApiClient().listHistory<HistoryRecord[]>(limit);
  return (Array.isArray(list) ? list : []).map(historyRecordToResult);
}

export const useQueryHistoryStore = create<QueryHistoryState>((set, get) => ({
  queryHistory: [],
  hasMoreHistory: true,
  historyPage: 0,

  refreshHistory: async () => {
    try {
      const list = await fetchHistory(HISTORY_PAGE_SIZE);
      if (list.length === 0) set({ queryHistory: [], hasMoreHistory: false, historyPage: 0 });
      else set({ queryHistory: list, hasMoreHistory: list.length >= HISTORY_PAGE_SIZE, historyPage: 1 });
    } catch (error) {
      console.error('Failed to refresh history:', error);
    }
  },

  // Pages re-read from the start with a growing limit, so a run recorded meanwhile never shifts a
  // page boundary and shows twice.
  loadMoreHistory: async () => {
    const page = get().historyPage;
    const limit = (page + 1) * HISTORY_PAGE_SIZE;
    try {
      const list = await fetchHistory(limit);
      if (list.length === 0) {
        set({ hasMoreHistory: false });
        return;
      }
      set({ queryHistory: list, hasMoreHistory: list.length >= limit, historyPage: page + 1 });
    } catch (error) {
      console.error('Failed to load more history:', error);
      set({ hasMoreHistory: false });
    }
  },
}));

/**
 * Opens a history entry with its full rows; when they cannot be fetched the list's copy (which
 * has no rows) is shown rather than nothing.
 */
export async function openHistoryEntry(entry: QueryResult): Promise<void> {
  let result = entry;
  try {
    const record = await createApiClient().getHistoryById<HistoryRecord>(entry.id);
    result = historyRecordToResult(record);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    addToast(`${translate('app.loadHistoryFailed')}: ${message}`, 'error');
  }
  useTabStore.getState().openHistoryResultTab({ ...result });
}

export function resetQueryHistoryStore(): void {
  useQueryHistoryStore.setState({ queryHistory: [], hasMoreHistory: true, historyPage: 0 });
}
