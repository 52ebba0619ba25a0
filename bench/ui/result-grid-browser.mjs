#!/usr/bin/env node
// A 1,000,000-row result in the real workbench page in headless Chromium: from the moment the
// result's last byte arrives to its first page painted, a sort by a text column from the click to
// the sorted first page painted, and the page's JavaScript heap with the result loaded.
// Usage: node bench/ui/result-grid-browser.mjs [rows]   (needs `make build`; DRAVIK_SERVER_EXE,
// CHROMIUM_PATH override the programs)
import { startBackend } from './backend.mjs';
import { launchChromium, openSqlFile, setEditorText } from './page.mjs';

const rows = Number(process.argv[2] ?? 1_000_000);
// The sample data gives the page a connected connection to run on.
const backend = await startBackend({ sampleData: true, servePage: true, prefix: 'dravik-bench-grid-' });

const browser = await launchChromium();
try {
  const page = await openSqlFile(browser, backend.pageUrl);

  // Watches inside the page, so the figures are the page's own clock, not the driver's.
  await page.evaluate(() => {
    const bench = {};
    window.__gridBench = bench;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (/\/queries\/[^/]+\/result/.test(entry.name)) bench.arrival = entry.responseEnd;
    }).observe({ type: 'resource' });
    new MutationObserver(() => {
      if (bench.painted || !document.querySelector('[data-testid="results-grid-row"]')) return;
      bench.painted = -1;
      requestAnimationFrame(() => setTimeout(() => (bench.painted = performance.now()), 0));
    }).observe(document.body, { subtree: true, childList: true });
  });
  await setEditorText(
    page,
    `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${rows}) ` +
      `SELECT x AS id, 'customer ' || (x * 7919 % ${rows}) AS name, x * 1.5 AS amount FROM c`,
  );
  await page.keyboard.press('ControlOrMeta+Enter');
  await page.waitForFunction(() => window.__gridBench.painted > 0, undefined, { timeout: 600_000, polling: 100 });
  const first = await page.evaluate(() => window.__gridBench.painted - window.__gridBench.arrival);

  // Sort by the text column: from the click to the sorted first page on screen.
  const { ms: sortMs, blocked: sortBlocked } = await page.evaluate(
    () =>
      new Promise((resolveSort) => {
        const header = document.querySelectorAll('[data-testid="results-grid-header"]')[1];
        const firstCell = () => document.querySelector('[data-testid="results-grid-row"] td:nth-child(3)')?.textContent;
        const before = firstCell();
        // The longest stretch the page's thread was blocked between the click and the paint.
        let blocked = 0;
        const longTasks = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) blocked = Math.max(blocked, entry.duration);
        });
        longTasks.observe({ type: 'longtask' });
        const start = performance.now();
        header.click();
        const check = () => {
          if (!document.querySelector('[data-testid="results-sorting"]') && firstCell() !== before)
            requestAnimationFrame(() => {
              const ms = performance.now() - start;
              setTimeout(() => {
                longTasks.disconnect();
                resolveSort({ ms, blocked });
              }, 0);
            });
          else setTimeout(check, 5);
        };
        check();
      }),
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await page.evaluate(() => performance.memory.usedJSHeapSize);

  console.log(`result grid in headless Chromium, ${rows.toLocaleString('en-US')} rows x 3 columns:`);
  console.log(`  result arrived -> first page painted      ${first.toFixed(0).padStart(6)} ms`);
  console.log(`  sort by text column, click -> painted     ${sortMs.toFixed(0).padStart(6)} ms`);
  console.log(`  longest main-thread block during the sort ${sortBlocked.toFixed(0).padStart(6)} ms`);
  console.log(`  page JS heap with the result loaded       ${(heap / 2 ** 20).toFixed(0).padStart(6)} MiB`);
  console.log(`RESULT ui_grid_first_page_ms=${first.toFixed(0)}`);
} finally {
  await browser.close();
  backend.stop();
}
