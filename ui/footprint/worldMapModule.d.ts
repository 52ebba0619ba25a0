// The map the build generates from public world outlines (footprint/build/worldMapPlugin.ts);
// its shape is WorldMapData of footprint/worldMap.ts.
declare module 'virtual:world-map' {
  const map: {
    countries: { id: string; n: string; p: string }[];
    hotspots: { id: string; cx: number; cy: number; r: number }[];
  };
  // A generated module has one default export.
  // eslint-disable-next-line no-restricted-syntax
  export default map;
}
