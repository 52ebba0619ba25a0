import { create } from 'zustand';

export type InteractionMode = 'studio' | 'quest';

export type SidebarSection =
  | 'explorer'
  | 'catalog'
  | 'connections'
  | 'import'
  | 'file-manager'
  | 'blendrun'
  | 'semantic-management'
  | 'search'
  | 'history'
  | 'version-history';

export const INTERACTION_MODE_KEY = 'dravik-interaction-mode';
export const SIDEBAR_WIDTH_KEY = 'dravik-sidebar-width';

export const SIDEBAR_DEFAULT_WIDTH = 224;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 400;
export const RESULTS_DEFAULT_HEIGHT = 400;
export const RESULTS_MIN_HEIGHT = 100;
export const RESULTS_MAX_HEIGHT = 800;

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Storage can be full or disabled; the setting then lasts for this page only.
  }
}

export function readStoredMode(): InteractionMode {
  return readStorage(INTERACTION_MODE_KEY) === 'quest' ? 'quest' : 'studio';
}

/** A stored width outside the drag range (edited by hand, or from an older build) is pulled back in. */
export function readStoredSidebarWidth(): number {
  const raw = readStorage(SIDEBAR_WIDTH_KEY);
  const value = raw === null ? Number.NaN : Number.parseFloat(raw);
  return Number.isFinite(value) ? clamp(value, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH) : SIDEBAR_DEFAULT_WIDTH;
}

interface LayoutState {
  interactionMode: InteractionMode;
  sidebarWidth: number;
  sidebarSection: SidebarSection;
  resultsHeight: number;
  aiPanelOpen: boolean;
  newFileDialogOpen: boolean;
  commandPaletteOpen: boolean;
  connectionDialogOpen: boolean;
  setInteractionMode: (mode: InteractionMode) => void;
  setSidebarWidth: (width: number) => void;
  setSidebarSection: (section: SidebarSection) => void;
  setResultsHeight: (height: number) => void;
  toggleAiPanel: () => void;
  setAiPanelOpen: (open: boolean) => void;
  setNewFileDialogOpen: (open: boolean) => void;
  setCommandPaletteOpen: (open: boolean) => void;
  toggleCommandPalette: () => void;
  setConnectionDialogOpen: (open: boolean) => void;
}

export const useLayoutStore = create<LayoutState>((set) => ({
  // Read once at start; later changes only write.
  interactionMode: readStoredMode(),
  sidebarWidth: readStoredSidebarWidth(),
  sidebarSection: 'connections',
  resultsHeight: RESULTS_DEFAULT_HEIGHT,
  // Closed until an assistant view is plugged in (see openAssistantPanelWhenPresent).
  aiPanelOpen: false,
  newFileDialogOpen: false,
  commandPaletteOpen: false,
  connectionDialogOpen: false,
  setInteractionMode: (mode) => {
    writeStorage(INTERACTION_MODE_KEY, mode);
    set({ interactionMode: mode });
  },
  setSidebarWidth: (width) => {
    const next = clamp(width, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH);
    writeStorage(SIDEBAR_WIDTH_KEY, String(next));
    set({ sidebarWidth: next });
  },
  setSidebarSection: (section) => set({ sidebarSection: section }),
  setResultsHeight: (height) => set({ resultsHeight: clamp(height, RESULTS_MIN_HEIGHT, RESULTS_MAX_HEIGHT) }),
  toggleAiPanel: () => set((s) => ({ aiPanelOpen: !s.aiPanelOpen })),
  setAiPanelOpen: (open) => set({ aiPanelOpen: open }),
  setNewFileDialogOpen: (open) => set({ newFileDialogOpen: open }),
  setCommandPaletteOpen: (open) => set({ commandPaletteOpen: open }),
  toggleCommandPalette: () => set((s) => ({ commandPaletteOpen: !s.commandPaletteOpen })),
  setConnectionDialogOpen: (open) => set({ connectionDialogOpen: open }),
}));
