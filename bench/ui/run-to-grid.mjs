#!/usr/bin/env node
// From the run key to the result grid painted, in the real workbench page in headless Chromium,
// for 10-row results of statements of growing engine time; and for jobs that outlast the
// server's hold of the execute answer, how long the painted grid trails the job's end.
// Usage: node bench/ui/run-to-grid.mjs [runs per size]   (needs `make build`; DRAVIK_SERVER_EXE,
// CHROMIUM_PATH override the programs)
import { startBackend } from './backend.mjs';
import { launchChromium, openSqlFile, setEditorText } from './page.mjs';

const runs = Number(process.argv[2] ?? 7);
// Rows the recursive count walks: the engine time grows with it (about 60 ms, 100 ms, and jobs of
// a second or more on the build machine; the measured engine time is printed beside each).
const sizes = [60_000, 100_000, 1_500_000];

const backend = await startBackend({ sampleData: true, servePage: true, prefix: 'dravik-bench-run-' });
const browser = await launchChromium();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);

try {
  const page = await openSqlFile(browser, backend.pageUrl);
  let instanceId = '';
  page.on('response', async (response) => {
    if (!response.url().endsWith('/api/v1/queries/execute')) return;
    try {
      instanceId = (await response.json()).data.instanceId;
    } catch {
      instanceId = '';
    }
  });
  // The page's own clock: the run key's press, and the first frame after a new grid row appears.
  await page.evaluate(() => {
    const bench = { pressed: 0, painted: 0, row: null };
    window.__runBench = bench;
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) bench.pressed = performance.now();
      },
      true,
    );
    new MutationObserver(() => {
      const row = document.querySelector('[data-testid="results-grid-row"]');
      if (!row || row === bench.row || bench.painted !== 0) return;
      bench.row = row;
      bench.painted = -1;
      requestAnimationFrame(() => setTimeout(() => (bench.painted = performance.now()), 0));
    }).observe(document.body, { subtree: true, childList: true });
  });

  console.log(`Run -> result grid painted in headless Chromium (10 rows; median and max of ${runs} runs):`);
  for (const n of sizes) {
    await setEditorText(
      page,
      `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${n}) ` +
        `SELECT x AS n, x * 2 AS twice FROM c ORDER BY x DESC LIMIT 10`,
    );
    const toGrid = [];
    const engine = [];
    const afterEnd = [];
    const waited = [];
    for (let i = 0; i < runs + 1; i += 1) {
      await page.evaluate(() => (window.__runBench.painted = 0));
      await page.keyboard.press('ControlOrMeta+Enter');
      await page.waitForFunction(() => window.__runBench.painted > 0, undefined, { timeout: 120_000, polling: 20 });
      const { pressed, painted, origin } = await page.evaluate(() => ({
        ...window.__runBench,
        origin: performance.timeOrigin,
      }));
      const job = await page.evaluate(async (id) => {
        const answer = await fetch(`/api/v1/queries/${id}/logview`);
        return (await answer.json()).data;
      }, instanceId);
      // When the page asked for the rows: the wait a finished job sees before its result moves,
      // apart from the transfer and the grid's own render.
      const asked = await page.evaluate(
        (id) =>
          performance
            .getEntriesByType('resource')
            .filter((e) => e.name.includes(`/queries/${id}/result`))
            .map((e) => e.startTime)
            .pop() ?? null,
        instanceId,
      );
      if (i === 0) continue; // the first run warms the page's code paths
      toGrid.push(painted - pressed);
      engine.push(job.endTime - (job.startTime ?? job.submitTime));
      afterEnd.push(origin + painted - job.endTime);
      if (asked !== null) waited.push(Math.max(0, origin + asked - job.endTime));
    }
    console.log(
      `  engine ${String(median(engine)).padStart(5)} ms: Run -> painted ${median(toGrid).toFixed(0).padStart(5)} ms ` +
        `(max ${max(toGrid).toFixed(0)}), job end -> painted ${median(afterEnd).toFixed(0).padStart(4)} ms ` +
        `(max ${max(afterEnd).toFixed(0)})` +
        (waited.length
          ? `; job end -> rows asked ${median(waited).toFixed(0)} ms (max ${max(waited).toFixed(0)})`
          : '; the rows came with the execute answer'),
    );
    console.log(`RESULT ui_run_to_grid_ms_${n}=${median(toGrid).toFixed(0)}`);
  }
} finally {
  await browser.close();
  backend.stop();
}
