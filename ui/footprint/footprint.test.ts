import { describe, expect, it } from 'vitest';
import { regionEndpoint } from '../workbench/regions';
import { countryStyle, nextSelection, shortRegion, summarise, tooltipPosition } from './footprint';

const conn = (id: string, endpoint: string) => ({ id, endpoint });

describe('footprint summary', () => {
  it('counts countries of regional connections only', () => {
    const none = summarise([
      conn('a', 'local://sample'),
      conn('b', 'custom'),
      conn('c', 'https://example.com/api'),
    ]);
    expect(none.countryCount).toBe(0);
    expect(none.connectionCount).toBe(3);

    const s = summarise([
      conn('1', regionEndpoint('cn-north-1')),
      conn('2', regionEndpoint('cn-east-2')),
      conn('3', regionEndpoint('cn-north-1')),
      conn('4', regionEndpoint('eu-central-1')),
    ]);
    expect(s.countryCount).toBe(2);
    expect(s.footprints.get('CN')).toMatchObject({ connectionCount: 3, regions: ['华北 1', '华东 2'] });
  });
});

describe('footprint card rules', () => {
  it.each([
    ['马来西亚（吉隆坡）', '吉隆坡'],
    ['Germany (Frankfurt)', 'Frankfurt'],
    ['华北 1', '华北 1'],
  ])('region label %s reads %s', (label, short) => expect(shortRegion(label)).toBe(short));

  it('styles and selects by the first matching rule', () => {
    expect(countryStyle('CN', true, 'CN', 'CN')).toBe('selected');
    expect(countryStyle('CN', true, null, 'CN')).toBe('covered');
    expect(countryStyle('FR', false, null, 'FR')).toBe('hover');
    expect(countryStyle('FR', false, 'CN', null)).toBe('idle');
    expect(nextSelection('CN', true, null)).toBe('CN');
    expect(nextSelection('CN', true, 'CN')).toBeNull();
    expect(nextSelection('FR', false, 'CN')).toBe('CN');
  });

  it.each([
    // pointer x, y → left, top (card 300 × 160, tooltip 40 high)
    [50, 100, 58, 50],
    [250, 100, 62, 50], // near the right edge: to the pointer's left
    [50, 20, 58, 32], // near the top: below the pointer
    [50, 150, 58, 100], // below would leave the card: kept inside
    [100, 100, 108, 50],
  ])('tooltip for a pointer at %i,%i sits at %i,%i inside the card', (x, y, left, top) => {
    const box = tooltipPosition(x, y, 300, 160, 40);
    expect(box).toEqual({ left, top, width: 180 });
    expect(box.left).toBeGreaterThanOrEqual(0);
    expect(box.left + 180).toBeLessThanOrEqual(300);
  });

  it('narrows the tooltip in a card narrower than it', () => {
    expect(tooltipPosition(100, 100, 150, 160, 40)).toEqual({ left: 0, top: 50, width: 150 });
  });
});
