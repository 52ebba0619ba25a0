import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debouncedSearch } from './debouncedSearch';

describe('debounced snippet search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const setup = (search: (q: string) => Promise<string>) => {
    const results: string[] = [];
    const cleared = vi.fn();
    const s = debouncedSearch(search, {
      onStart: () => {},
      onResult: (q, r) => results.push(`${q}=${r}`),
      onError: () => results.push('error'),
      onClear: cleared,
    });
    return { s, results, cleared };
  };

  it('three quick keystrokes make one search, 300 ms after the last', async () => {
    const search = vi.fn((q: string) => Promise.resolve(q.toUpperCase()));
    const { s, results } = setup(search);
    s.input('a');
    await vi.advanceTimersByTimeAsync(100);
    s.input('ab');
    await vi.advanceTimersByTimeAsync(100);
    s.input(' abc ');
    await vi.advanceTimersByTimeAsync(299);
    expect(search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(search).toHaveBeenCalledTimes(1);
    expect(search).toHaveBeenCalledWith('abc');
    expect(results).toEqual(['abc=ABC']);
  });

  it('drops a stale answer that arrives after a newer search', async () => {
    const resolvers = new Map<string, (v: string) => void>();
    const search = (q: string) => new Promise<string>((resolve) => resolvers.set(q, resolve));
    const { s, results } = setup(search);
    s.input('old');
    await vi.advanceTimersByTimeAsync(300);
    s.input('new');
    await vi.advanceTimersByTimeAsync(300);
    resolvers.get('new')!('fresh');
    resolvers.get('old')!('stale');
    await vi.advanceTimersByTimeAsync(0);
    expect(results).toEqual(['new=fresh']);
  });

  it('clearing the text returns to the list at once and forgets the pending search', async () => {
    const search = vi.fn(() => Promise.resolve('x'));
    const { s, cleared, results } = setup(search);
    s.input('abc');
    s.input('   ');
    await vi.advanceTimersByTimeAsync(1000);
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(search).not.toHaveBeenCalled();
    expect(results).toEqual([]);
  });
});
