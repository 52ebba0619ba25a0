import { afterEach, describe, expect, it, vi } from 'vitest';
import { preloadMainViews, registerMainView } from './viewRegistry';

const view = () => null;

describe('preloadMainViews', () => {
  afterEach(() => vi.useRealTimers());

  it.each(['pointermove', 'pointerdown', 'keydown', 'wheel'])(
    'loads the views once after the first %s, not while the page is left alone',
    async (type) => {
      vi.useFakeTimers();
      const loader = vi.fn(() => Promise.resolve({ default: view }));
      registerMainView('sql-editor', loader);
      preloadMainViews(['sql-editor']);

      await vi.advanceTimersByTimeAsync(5000);
      expect(loader).not.toHaveBeenCalled();

      window.dispatchEvent(new Event(type));
      await vi.advanceTimersByTimeAsync(1000);
      expect(loader).toHaveBeenCalledTimes(1);

      // Later input asks for nothing more.
      window.dispatchEvent(new Event(type));
      window.dispatchEvent(new Event('keydown'));
      await vi.advanceTimersByTimeAsync(1000);
      expect(loader).toHaveBeenCalledTimes(1);
    },
  );
});
