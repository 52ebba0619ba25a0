#!/usr/bin/env node
// A chart of a 100,000-row result in the real workbench page in headless Chromium, timed from the
// configuration change (a click on a chart type) to the chart painted: the new type's marks in the
// SVG, then a frame, then the first task after it. The first opening of the chart view (which also
// loads the chart library) is reported on its own.
// Usage: node bench/analysis/chart-browser.mjs [rows] [rounds]   (needs `make build`;
// DRAVIK_SERVER_EXE, CHROMIUM_PATH override the programs, DRAVIK_UI_DIR the page's build;
// CHART_PROFILE=DIR also writes a CPU profile of one more paint of each type there, and prints the
// functions that took most of it)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startBackend } from "../ui/backend.mjs";
import { launchChromium, openSqlFile, setEditorText } from "../ui/page.mjs";

const rows = Number(process.argv[2] ?? 100_000);
const rounds = Number(process.argv[3] ?? 5);
// The marks each chart type draws when it is on screen.
const MARKS = {
  bar: ".recharts-bar-rectangle",
  line: ".recharts-line-curve",
  area: ".recharts-area-area",
  // SVG symbols in builds before the canvas layer, else the canvas once it has drawn its points.
  scatter:
    '.recharts-scatter-symbol, [data-testid="chart-scatter-canvas"][data-painted]',
  pie: ".recharts-pie-sector",
};

const backend = await startBackend({
  sampleData: true,
  servePage: true,
  prefix: "dravik-bench-chart-",
});
const browser = await launchChromium();
try {
  const page = await openSqlFile(browser, backend.pageUrl, "chart-bench");
  await setEditorText(
    page,
    `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${rows}) ` +
      `SELECT 'day ' || (x % 365) AS day, (x * 7919) % 100000 / 100.0 AS amount, ` +
      `x % 977 AS units FROM c`,
  );
  await page.keyboard.press("ControlOrMeta+Enter");
  await page.waitForSelector('[data-testid="results-finished"]', {
    timeout: 600_000,
  });

  // Runs `act` in the page and answers the milliseconds until the chart of `type` is painted.
  const timePaint = (type, act) =>
    page.evaluate(
      ({ type, selector, act }) =>
        new Promise((resolvePaint, reject) => {
          const start = performance.now();
          const painted = () => {
            const builder = document.querySelector(
              '[data-testid="chart-builder"]',
            );
            return (
              builder?.getAttribute("data-chart-type") === type &&
              !!builder.querySelector(
                selector
                  .split(",")
                  .map((s) => `[data-testid="chart-2d"] ${s.trim()}`)
                  .join(", "),
              )
            );
          };
          const timer = setTimeout(
            () => reject(new Error(`no ${type} chart after 120 s`)),
            120_000,
          );
          const check = () => {
            if (!painted()) return false;
            observer.disconnect();
            requestAnimationFrame(() =>
              setTimeout(() => {
                clearTimeout(timer);
                resolvePaint(performance.now() - start);
              }, 0),
            );
            return true;
          };
          const observer = new MutationObserver(check);
          observer.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
          });
          document.querySelector(`[data-testid="${act}"]`).click();
          check();
        }),
      { type, selector: MARKS[type], act },
    );

  const first = await timePaint("bar", "results-view-chart");
  const sampled = await page
    .textContent('[data-testid="chart-reduction"]')
    .catch(() => "");
  const times = Object.fromEntries(
    Object.keys(MARKS).map((type) => [type, []]),
  );
  // Each round changes the type away from the one on screen, so every paint is a new chart.
  const order = ["line", "area", "scatter", "pie", "bar"];
  for (let round = 0; round < rounds; round++)
    for (const type of order)
      times[type].push(await timePaint(type, `chart-type-${type}`));

  // How many scatter points the build draws: its canvas's count, or its SVG symbols.
  await timePaint("scatter", "chart-type-scatter");
  const scatterPoints = await page.evaluate(() => {
    const chart = document.querySelector('[data-testid="chart-2d"]');
    const canvas = chart?.querySelector('[data-testid="chart-scatter-canvas"]');
    return canvas
      ? Number(canvas.getAttribute("data-painted"))
      : (chart?.querySelectorAll(".recharts-scatter-symbol").length ?? 0);
  });
  await timePaint("bar", "chart-type-bar");

  const profileDir = process.env.CHART_PROFILE;
  if (profileDir) {
    mkdirSync(profileDir, { recursive: true });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
    for (const type of order) {
      await cdp.send("Profiler.start");
      const ms = await timePaint(type, `chart-type-${type}`);
      const { profile } = await cdp.send("Profiler.stop");
      writeFileSync(
        join(profileDir, `${type}.cpuprofile`),
        JSON.stringify(profile),
      );
      console.log(`profile ${type} (${ms.toFixed(0)} ms):`);
      for (const line of topFunctions(profile, 12)) console.log(`  ${line}`);
    }
  }

  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(
    `chart of ${rows.toLocaleString("en-US")} rows in headless Chromium (median of ${rounds}):`,
  );
  console.log(
    `  first chart view opened -> bars painted   ${first.toFixed(0).padStart(6)} ms (loads the chart library)`,
  );
  for (const type of order)
    console.log(
      `  chart type ${type.padEnd(8)} click -> painted  ${median(times[type]).toFixed(0).padStart(6)} ms`,
    );
  if (sampled) console.log(`  ${sampled.trim()}`);
  console.log(
    `  scatter points drawn: ${scatterPoints.toLocaleString("en-US")}`,
  );
  console.log(`RESULT chart_line_paint_ms=${median(times.line).toFixed(0)}`);
} finally {
  await browser.close();
  backend.stop();
}

// The functions with the most self time in a CPU profile, as text lines.
function topFunctions(profile, count) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const name = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(
      ([name, ms]) =>
        `${ms.toFixed(0).padStart(6)} ms ${((ms / total) * 100).toFixed(1).padStart(5)}%  ${name}`,
    );
}
