#!/usr/bin/env node
// Time to interactive of the workbench page in headless Chromium: from navigation start until
// the frame is drawn, the backend has answered and a workbench shortcut responds.
// The real server serves ui/dist on a free port with a temporary data directory.
// Usage: node bench/ui/tti.mjs [runs]   (DRAVIK_SERVER_EXE, CHROMIUM_PATH override the programs)
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repo, startBackend } from './backend.mjs';

const require = createRequire(join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

const runs = Number(process.argv[2] ?? 7);
const backend = await startBackend({ servePage: true, prefix: 'dravik-bench-tti-' });

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});

const samples = [];
try {
  for (let i = 0; i < runs; i += 1) {
    // A fresh context each run: nothing cached, nothing stored.
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.goto(backend.pageUrl, { waitUntil: 'commit' });
    await page.waitForFunction(
      () => /\d+\.\d+/.test(document.querySelector('[data-testid="backend-status"]')?.textContent ?? ''),
      undefined,
      { polling: 'raf' },
    );
    await page.keyboard.press('Alt+KeyN');
    await page.waitForSelector('[data-testid="new-file-dialog"]');
    const timing = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return {
        interactive: performance.now(),
        domContentLoaded: nav ? nav.domContentLoadedEventEnd : NaN,
        firstPaint: paint ? paint.startTime : NaN,
      };
    });
    samples.push(timing);
    await context.close();
  }
} finally {
  await browser.close();
  backend.stop();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (v) => `${v.toFixed(0)} ms`;
console.log(`workbench page in headless Chromium, ${runs} cold loads (median / min / max):`);
for (const key of ['firstPaint', 'domContentLoaded', 'interactive']) {
  const values = samples.map((s) => s[key]).filter(Number.isFinite);
  if (values.length === 0) continue;
  console.log(
    `  ${key.padEnd(17)} ${ms(median(values))} / ${ms(Math.min(...values))} / ${ms(Math.max(...values))}`,
  );
}
console.log(`RESULT ui_tti_ms=${median(samples.map((s) => s.interactive)).toFixed(0)}`);
