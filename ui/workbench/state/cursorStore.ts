import { create } from 'zustand';

/** Where the caret of the SQL editor in view stands, for the status bar. */
interface CursorState {
  line: number;
  column: number;
  setCursor: (line: number, column: number) => void;
}

export const useCursorStore = create<CursorState>((set) => ({
  line: 1,
  column: 1,
  setCursor: (line, column) => set({ line, column }),
}));
