import { describe, expect, it } from 'vitest';
import { generateWorldMap } from './worldMapPlugin';

describe('generated world map', () => {
  const map = generateWorldMap();

  it('has the 174 countries by ISO code and the ten hotspots inside the frame', () => {
    expect(map.countries).toHaveLength(174);
    const ids = new Set(map.countries.map((c) => c.id));
    expect(ids.size).toBe(174);
    for (const id of ['CN', 'US', 'DE', 'GB', 'JP', 'MX', 'AE', 'KW', 'NCY', 'KOS'])
      expect(ids).toContain(id);
    expect(ids).not.toContain('AQ');
    expect(map.hotspots.map((h) => h.id)).toEqual([
      'LB',
      'PS',
      'AE',
      'KW',
      'NCY',
      'KOS',
      'HK',
      'SG',
      'BH',
      'MV',
    ]);
    for (const h of map.hotspots) {
      expect(h.r).toBe(10);
      expect(h.cx).toBeGreaterThan(0);
      expect(h.cx).toBeLessThan(1000);
      expect(h.cy).toBeGreaterThan(0);
      expect(h.cy).toBeLessThan(500);
    }
  });

  it('draws outlines as moves and relative lines in the equirectangular frame', () => {
    const cn = map.countries.find((c) => c.id === 'CN')!;
    expect(cn.p).toMatch(/^M[\d.]+ [\d.]+(l-?[\d.]+ -?[\d.]+|z|M[\d.]+ [\d.]+)+$/);
    // China lies between about 73°E and 135°E: x = (lon + 180) / 360 · 1000.
    const [x] = cn.p.slice(1).split(' ').map(Number);
    expect(x).toBeGreaterThan(700);
    expect(x).toBeLessThan(880);
  });
});
