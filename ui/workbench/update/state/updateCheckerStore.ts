import { create } from 'zustand';

export const IGNORED_VERSION_KEY = 'dravik-ignored-version';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'ready' | 'error';

/** What failed, so the error's title names it. */
export type UpdateErrorKind = 'check' | 'download' | 'restart';

export interface UpdateCheckerState {
  status: UpdateStatus;
  newVersion: string | null;
  downloadProgress: number;
  errorMessage: string | null;
  errorKind: UpdateErrorKind | null;
  releaseNotes: string | null;
  updateDate: string | null;
  ignoredVersion: string | null;
  setStatus(status: UpdateStatus): void;
  setAvailable(version: string, notes?: string | null, date?: string | null): void;
  setUpToDate(): void;
  setDownloading(percent: number): void;
  setReady(): void;
  setError(message: string, kind?: UpdateErrorKind): void;
  ignoreVersion(): void;
  reset(): void;
}

function readIgnoredVersion(): string | null {
  try {
    return globalThis.localStorage?.getItem(IGNORED_VERSION_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeIgnoredVersion(version: string | null): void {
  try {
    if (version) globalThis.localStorage?.setItem(IGNORED_VERSION_KEY, version);
    else globalThis.localStorage?.removeItem(IGNORED_VERSION_KEY);
  } catch {
    // The skipped version is then not remembered.
  }
}

function initialState() {
  return {
    status: 'idle' as UpdateStatus,
    newVersion: null,
    downloadProgress: 0,
    errorMessage: null,
    errorKind: null,
    releaseNotes: null,
    updateDate: null,
    ignoredVersion: readIgnoredVersion(),
  };
}

export const useUpdateCheckerStore = create<UpdateCheckerState>((set, get) => ({
  ...initialState(),
  setStatus: (status) => set({ status }),
  setAvailable: (version, notes, date) =>
    set({
      status: 'available',
      newVersion: version,
      downloadProgress: 0,
      errorMessage: null,
      errorKind: null,
      releaseNotes: notes ?? null,
      updateDate: date ?? null,
    }),
  setUpToDate: () => set({ status: 'upToDate', errorMessage: null, errorKind: null }),
  setDownloading: (percent) => set({ status: 'downloading', downloadProgress: percent }),
  setReady: () => set({ status: 'ready', downloadProgress: 100 }),
  setError: (message, kind = 'download') => set({ status: 'error', errorMessage: message, errorKind: kind }),
  ignoreVersion: () => {
    const version = get().newVersion;
    // A failure before any offer has no version to skip: the one skipped before stays skipped.
    if (!version) {
      set({ status: 'idle', errorMessage: null, errorKind: null });
      return;
    }
    writeIgnoredVersion(version);
    set({ status: 'idle', ignoredVersion: version, errorMessage: null, errorKind: null });
  },
  reset: () => set(initialState()),
}));

/**
 * The message of an error value: an error's message, followed by its cause's when that says
 * something more; a text as it is; anything else as JSON, or the fallback.
 */
export function describeUpdateError(error: unknown, fallback: string): string {
  if (error instanceof Error) {
    const cause = (error as Error & { cause?: unknown }).cause;
    const causeMessage = cause instanceof Error ? cause.message : '';
    return causeMessage && causeMessage !== error.message
      ? `${error.message}: ${causeMessage}`
      : error.message;
  }
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    return json === undefined ? fallback : json;
  } catch {
    return fallback;
  }
}
