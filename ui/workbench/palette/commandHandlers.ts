import { create } from 'zustand';

/**
 * Commands whose work belongs to other subsystems (running and stopping queries, saving,
 * formatting, exporting). The subsystem that does the work plugs its handler in here; the title
 * bar, the palette and the shortcuts only ever call through these ids.
 */
export type HandledCommand = 'execute' | 'stop' | 'save' | 'format' | 'export-csv' | 'export-json';

type Handler = () => void | Promise<void>;

const handlers = new Map<HandledCommand, Handler>();

/** Returns the function that takes the handler out again (only if it is still the one installed). */
export function setCommandHandler(id: HandledCommand, handler: Handler): () => void {
  handlers.set(id, handler);
  return () => {
    if (handlers.get(id) === handler) handlers.delete(id);
  };
}

export function hasCommandHandler(id: HandledCommand): boolean {
  return handlers.has(id);
}

/** Runs the handler; a command nobody has plugged in yet is reported on the console, not thrown. */
export function runHandledCommand(id: HandledCommand): void {
  const handler = handlers.get(id);
  if (!handler) {
    console.warn(`No handler for the command "${id}" yet`);
    return;
  }
  Promise.resolve()
    .then(handler)
    .catch((error: unknown) => console.error(`Command "${id}" failed:`, error));
}

interface QueryActivityState {
  /** Whether the latest execution is still running; the query subsystem keeps it current. */
  latestRunning: boolean;
  setLatestRunning: (running: boolean) => void;
}

export const useQueryActivityStore = create<QueryActivityState>((set) => ({
  latestRunning: false,
  setLatestRunning: (running) => set({ latestRunning: running }),
}));
