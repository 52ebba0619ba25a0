import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  INTERACTION_MODE_KEY,
  readStoredMode,
  readStoredSidebarWidth,
  SIDEBAR_WIDTH_KEY,
  useLayoutStore,
} from './layoutStore';
import { useToastStore } from './toastStore';

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('stored layout settings', () => {
  it.each([
    [null, 224],
    ['300', 300],
    ['250.5', 250.5],
    ['90', 180],
    ['9000', 400],
    ['wide', 224],
    ['', 224],
  ])('sidebar width %j reads as %d', (stored, width) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_WIDTH_KEY, stored);
    expect(readStoredSidebarWidth()).toBe(width);
  });

  it.each([
    [null, 'studio'],
    ['quest', 'quest'],
    ['studio', 'studio'],
    ['QUEST', 'studio'],
  ])('interaction mode %j reads as %s', (stored, mode) => {
    if (stored !== null) localStorage.setItem(INTERACTION_MODE_KEY, stored);
    expect(readStoredMode()).toBe(mode);
  });

  it('writes every width and mode change, keeps the results height in memory and in range', () => {
    const s = useLayoutStore.getState();
    s.setSidebarWidth(500);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe('400');
    s.setSidebarWidth(181);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe('181');
    s.setInteractionMode('quest');
    expect(localStorage.getItem(INTERACTION_MODE_KEY)).toBe('quest');
    s.setResultsHeight(50);
    expect(useLayoutStore.getState().resultsHeight).toBe(100);
    s.setResultsHeight(1000);
    expect(useLayoutStore.getState().resultsHeight).toBe(800);
    expect(Object.keys(localStorage)).toEqual(
      expect.arrayContaining([SIDEBAR_WIDTH_KEY, INTERACTION_MODE_KEY]),
    );
    expect(localStorage.length).toBe(2);
  });
});

describe('toasts', () => {
  it('appends newest last and removes each after its own duration or at once', () => {
    vi.useFakeTimers();
    const { addToast, removeToast } = useToastStore.getState();
    const a = addToast('a');
    const b = addToast('b', 'error', 6000);
    const c = addToast('c', 'success', 1000);
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.type, t.duration])).toEqual([
      ['a', 'info', 4000],
      ['b', 'error', 6000],
      ['c', 'success', 1000],
    ]);
    expect(new Set([a, b, c]).size).toBe(3);
    expect(a).toMatch(/^toast-\d+$/);
    vi.advanceTimersByTime(1000);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['a', 'b']);
    removeToast(b);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['a']);
    vi.advanceTimersByTime(3000);
    expect(useToastStore.getState().toasts).toEqual([]);
    // A toast already dismissed by hand expiring later changes nothing.
    vi.advanceTimersByTime(5000);
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
