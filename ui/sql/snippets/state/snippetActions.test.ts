import { describe, expect, it } from 'vitest';
import { lastPart, shownTables } from './snippetActions';

describe('snippet rows', () => {
  it('show three tables and +n for the rest, long names cut at 20 characters', () => {
    expect(shownTables(['a', 'b', 'c', 'd', 'e'])).toEqual({ names: ['a', 'b', 'c'], more: 2 });
    expect(shownTables(['x'.repeat(25)]).names[0]).toBe(`${'x'.repeat(20)}…`);
    expect(shownTables([])).toEqual({ names: [], more: 0 });
  });

  it('name files by their last path part', () => {
    expect(lastPart('reports/daily/sales.sql')).toBe('sales.sql');
    expect(lastPart('top.sql')).toBe('top.sql');
  });
});
