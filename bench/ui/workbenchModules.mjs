// Loads the workbench's own TypeScript modules into a benchmark through Vite's server-side
// loader, so the figures are for the code that ships, not a copy of it.
import { dirname, resolve } from "node:path";

const repo = resolve(dirname(new URL(import.meta.url).pathname), "../..");
const ui = resolve(repo, "ui");

/** A module loader for paths below `ui/` (e.g. "/sql/results/resultModel.ts"); close it at the end. */
export async function workbenchModules() {
  const { createServer } = await import(
    resolve(ui, "node_modules/vite/dist/node/index.js")
  );
  return createServer({
    configFile: false,
    root: ui,
    logLevel: "error",
    server: { middlewareMode: true, hmr: false },
    appType: "custom",
  });
}
