import { useLayoutStore } from './state/layoutStore';
import { useTabStore } from './state/tabStore';
import { useToastStore } from './state/toastStore';

export const TEST_HOOKS_KEY = 'dravik-test-hooks';

declare global {
  interface Window {
    __korvaneWorkbench?: {
      tabs: typeof useTabStore;
      toasts: typeof useToastStore;
      layout: typeof useLayoutStore;
    };
  }
}

/**
 * Browser journeys drive views that later features will open tabs from; until those exist they
 * reach the stores through this handle. It is installed only when the page was asked for it.
 */
export function installTestHooks(): void {
  let wanted = false;
  try {
    wanted = window.localStorage.getItem(TEST_HOOKS_KEY) === '1';
  } catch {
    wanted = false;
  }
  if (wanted)
    window.__korvaneWorkbench = { tabs: useTabStore, toasts: useToastStore, layout: useLayoutStore };
}
