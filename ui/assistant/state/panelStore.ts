import { create } from 'zustand';
import type { ConversationMode } from './conversationStore';

export const PANEL_DEFAULT_WIDTH = 420;
export const PANEL_MIN_WIDTH = 320;
export const PANEL_MAX_WIDTH = 960;

/** The widest the side panel may be: 960, or half the window when that is less. */
export function panelMaxWidth(windowWidth: number): number {
  return Math.max(PANEL_MIN_WIDTH, Math.min(PANEL_MAX_WIDTH, Math.floor(windowWidth / 2)));
}

export function clampPanelWidth(width: number, windowWidth: number): number {
  return Math.min(panelMaxWidth(windowWidth), Math.max(PANEL_MIN_WIDTH, width));
}

/** The width button: to the minimum when above the midpoint of the range, else to the maximum. */
export function toggledPanelWidth(width: number, windowWidth: number): number {
  const max = panelMaxWidth(windowWidth);
  return width > (PANEL_MIN_WIDTH + max) / 2 ? PANEL_MIN_WIDTH : max;
}

interface PanelState {
  mode: ConversationMode;
  historyOpen: boolean;
  width: number;
  setMode: (mode: ConversationMode) => void;
  setHistoryOpen: (open: boolean) => void;
  setWidth: (width: number) => void;
}

export const usePanelStore = create<PanelState>((set) => ({
  mode: 'chat',
  historyOpen: false,
  width: PANEL_DEFAULT_WIDTH,
  setMode: (mode) => set({ mode }),
  setHistoryOpen: (historyOpen) => set({ historyOpen }),
  setWidth: (width) => set({ width }),
}));
