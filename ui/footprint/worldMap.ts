/** The footprint card's map, in one frame of 1,000 × 500 units (generated at build time). */
export const MAP_WIDTH = 1000;
export const MAP_HEIGHT = 500;

export interface MapCountry {
  /** ISO 3166-1 alpha-2 code (NCY and KOS for the two places without one). */
  id: string;
  /** English name. */
  n: string;
  /** Outline: absolute moves and relative lines. */
  p: string;
}

export interface MapHotspot {
  id: string;
  cx: number;
  cy: number;
  r: number;
}

export interface WorldMapData {
  countries: MapCountry[];
  hotspots: MapHotspot[];
}

export const GRATICULE_Y: readonly number[] = [83, 167, 250, 333, 417];
export const GRATICULE_X: readonly number[] = [83, 167, 250, 333, 417, 500, 583, 667, 750, 833, 917];

/** The first point of an outline, where a tooltip goes when the pointer cannot be mapped. */
export function firstPoint(path: string): { x: number; y: number } {
  const m = /^M\s*(-?[\d.]+)[ ,](-?[\d.]+)/.exec(path);
  if (!m) return { x: MAP_WIDTH / 2, y: MAP_HEIGHT / 2 };
  return { x: Number(m[1]), y: Number(m[2]) };
}
