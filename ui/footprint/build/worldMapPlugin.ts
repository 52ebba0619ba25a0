import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { geoEquirectangular, geoPath } from 'd3-geo';
import countries from 'i18n-iso-countries';
import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import type { Plugin } from 'vite';

/*
 * The footprint card's world map is drawn from public Natural Earth outlines at build time, so
 * the page ships a small table of SVG paths and never fetches a map.
 */

export const WORLD_MAP_MODULE = 'virtual:world-map';
const RESOLVED = '\0' + WORLD_MAP_MODULE;

const WIDTH = 1000;
const HEIGHT = 500;

/** Places too small to hit at this scale, with a representative point (longitude, latitude). */
const HOTSPOTS: ReadonlyArray<readonly [id: string, lon: number, lat: number]> = [
  ['LB', 35.86, 33.87],
  ['PS', 35.23, 31.95],
  ['AE', 54.37, 24.47],
  ['KW', 47.98, 29.37],
  ['NCY', 33.55, 35.25],
  ['KOS', 20.9, 42.6],
  ['HK', 114.17, 22.32],
  ['SG', 103.82, 1.35],
  ['BH', 50.55, 26.07],
  ['MV', 73.51, 4.17],
];

/** Outlines without an ISO numeric code that still get a place, under their own ids. */
const UNCODED: Readonly<Record<string, string>> = { 'N. Cyprus': 'NCY', Kosovo: 'KOS' };
/** Left out: nobody's warehouse is there, and they take much of the frame. */
const LEFT_OUT = new Set(['AQ', 'TF']);

export interface GeneratedWorldMap {
  countries: { id: string; n: string; p: string }[];
  hotspots: { id: string; cx: number; cy: number; r: number }[];
}

const round = (v: number) => Math.round(v * 10) / 10;

/** A path context that writes absolute moves and relative lines at one decimal. */
class RelativePath {
  private out: string[] = [];
  private x = 0;
  private y = 0;
  moveTo(x: number, y: number) {
    this.x = round(x);
    this.y = round(y);
    this.out.push(`M${this.x} ${this.y}`);
  }
  lineTo(x: number, y: number) {
    const nx = round(x);
    const ny = round(y);
    const dx = round(nx - this.x);
    const dy = round(ny - this.y);
    if (dx === 0 && dy === 0) return;
    this.out.push(`l${dx} ${dy}`);
    this.x = nx;
    this.y = ny;
  }
  closePath() {
    this.out.push('z');
  }
  beginPath() {}
  arc() {}
  text() {
    return this.out.join('');
  }
}

export function generateWorldMap(): GeneratedWorldMap {
  const require = createRequire(import.meta.url);
  const topology = JSON.parse(
    readFileSync(require.resolve('world-atlas/countries-110m.json'), 'utf8'),
  ) as Topology<{ countries: GeometryCollection<{ name: string }> }>;
  // Equirectangular: longitude −180…180 → 0…1000, latitude 90…−90 → 0…500.
  const projection = geoEquirectangular()
    .scale(WIDTH / (2 * Math.PI))
    .translate([WIDTH / 2, HEIGHT / 2]);
  const collection = feature(topology, topology.objects.countries);
  const out: GeneratedWorldMap['countries'] = [];
  for (const f of collection.features) {
    const name = f.properties?.name ?? '';
    const id = f.id !== undefined ? countries.numericToAlpha2(String(f.id)) : UNCODED[name];
    if (!id || LEFT_OUT.has(id)) continue;
    const context = new RelativePath();
    geoPath(projection, context)(f);
    out.push({ id, n: name, p: context.text() });
  }
  out.sort((a, b) => a.id.localeCompare(b.id));
  const hotspots = HOTSPOTS.map(([id, lon, lat]) => {
    const [cx, cy] = projection([lon, lat]) ?? [WIDTH / 2, HEIGHT / 2];
    return { id, cx: round(cx), cy: round(cy), r: 10 };
  });
  return { countries: out, hotspots };
}

/** Serves the generated map as a module of the bundle (built once per build or dev run). */
export function worldMapPlugin(): Plugin {
  let code: string | null = null;
  return {
    name: 'korvane-world-map',
    resolveId(id) {
      return id === WORLD_MAP_MODULE ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      code ??= `export default ${JSON.stringify(generateWorldMap())};\n`;
      return code;
    },
  };
}
