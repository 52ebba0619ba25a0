import { create } from 'zustand';
import { createApiClient } from '../../api/client';
import { reloadFileContent } from '../files/sqlFileStore';

/** A snapshot of a SQL file: "manual" ones come from a restore, the rest from a run. */
export interface FileVersion {
  id: string | number;
  filePath: string;
  content?: string;
  versionNumber: number;
  snapshotType: string;
  description?: string | null;
  createdAt: number;
}

interface VersionHistoryState {
  versions: FileVersion[];
  loading: boolean;
  activeFilePath: string;
  loadVersions: (path: string) => Promise<void>;
  /** Resolves true when the version is restored and the file's text reloaded. */
  restoreVersion: (id: FileVersion['id'], path: string) => Promise<boolean>;
  deleteVersion: (id: FileVersion['id']) => Promise<boolean>;
  clearVersions: () => void;
}

export const useVersionHistoryStore = create<VersionHistoryState>((set, get) => ({
  versions: [],
  loading: false,
  activeFilePath: '',

  loadVersions: async (path) => {
    set({ activeFilePath: path, loading: true });
    try {
      const list = await createApiClient().listFileVersions<FileVersion[]>(path);
      // The user may have moved to another file while this answer was on its way.
      if (get().activeFilePath !== path) return;
      set({ versions: Array.isArray(list) ? list : [] });
    } catch (error) {
      console.error('Failed to load versions:', error);
      if (get().activeFilePath === path) set({ versions: [] });
    } finally {
      if (get().activeFilePath === path) set({ loading: false });
    }
  },

  restoreVersion: async (id, path) => {
    try {
      await createApiClient().restoreFileVersion(id);
      await get().loadVersions(path);
      return await reloadFileContent(path);
    } catch (error) {
      console.error('Failed to restore version:', error);
      return false;
    }
  },

  deleteVersion: async (id) => {
    try {
      await createApiClient().deleteFileVersion(id);
      set((state) => ({ versions: state.versions.filter((v) => v.id !== id) }));
      return true;
    } catch (error) {
      console.error('Failed to delete version:', error);
      return false;
    }
  },

  clearVersions: () => set({ versions: [], loading: false, activeFilePath: '' }),
}));

/** Whole units, rounded down, up to a week; older snapshots show their local date. */
export function versionAge(createdAt: number, now = Date.now()): string {
  const seconds = Math.max(0, Math.floor((now - createdAt) / 1000));
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(createdAt).toLocaleDateString();
}

export async function fetchVersionContent(id: FileVersion['id']): Promise<string> {
  try {
    const version = await createApiClient().getFileVersion<FileVersion>(id);
    return typeof version?.content === 'string' ? version.content : '';
  } catch (error) {
    console.error('Failed to load the version to compare:', error);
    return '';
  }
}
