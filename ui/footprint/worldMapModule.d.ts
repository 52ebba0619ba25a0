// The map the build generates from public world outlines (footprint/build/worldMapPlugin.ts);
// its shape is WorldMapData of footprint/worldMap.ts.
declare module 'virtual:world-map' {
  const map: {
    countries: { id: string; n: string; p: string }[];
    hotspots: { id: string; cx: number; cy: number; r: number }[];
  };
  export default map;
}
