export const SEARCH_DELAY_MS = 300;

export interface DebouncedSearch {
  /** The text changed: waits `delay` after the last change, then searches the trimmed text. */
  input(text: string): void;
  /** Drops the pending search and any answer still on its way. */
  cancel(): void;
}

/**
 * Every keystroke restarts the wait; an answer is handed on only if no newer search started
 * since, so a slow early answer never replaces the hits of a later one. An empty text clears
 * at once without searching.
 */
export function debouncedSearch<T>(
  search: (q: string) => Promise<T>,
  handlers: {
    onStart: () => void;
    onResult: (q: string, result: T) => void;
    onError: (error: unknown) => void;
    onClear: () => void;
  },
  delay = SEARCH_DELAY_MS,
): DebouncedSearch {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    generation += 1;
  };
  return {
    input(text) {
      stop();
      const q = text.trim();
      if (q === '') {
        handlers.onClear();
        return;
      }
      const mine = generation;
      timer = setTimeout(() => {
        timer = null;
        handlers.onStart();
        search(q).then(
          (result) => {
            if (mine === generation) handlers.onResult(q, result);
          },
          (error: unknown) => {
            if (mine === generation) handlers.onError(error);
          },
        );
      }, delay);
    },
    cancel: stop,
  };
}
