#!/usr/bin/env node
// Time from the model service writing the first piece of an answer to that piece painted in the
// Orrin panel: the relay in the server, the page's stream reader, the store and React together.
// The scripted model writes its opening chunk at once and the first text 300 ms later, so the
// measurement starts at a known instant on the model's side (both sides read the same clock).
// Usage: node bench/assistant/first-char.mjs [runs]
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repo, startBackend } from '../ui/backend.mjs';

const require = createRequire(join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');
const runs = Number(process.argv[2] ?? 15);

async function startModel() {
  const child = spawn(process.execPath, [join(repo, 'ui/test/scriptedModel.mjs')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`scripted model exited with ${code}`)));
  });
  return { port, stop: () => child.kill('SIGKILL') };
}

const model = await startModel();
const control = `http://127.0.0.1:${model.port}`;
await fetch(`${control}/__rules`, {
  method: 'PUT',
  body: JSON.stringify([{ reply: { chunks: ['FIRSTCHAR', ' and the rest'], delayMs: 300 } }]),
});
const backend = await startBackend({ servePage: true, prefix: 'dravik-bench-ai-' });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});

const samples = [];
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`http://localhost:${backend.port}/`);
  await page.waitForSelector('[data-testid="title-bar"]');
  const saved = await page.evaluate(
    async (url) =>
      (
        await fetch('/api/v1/ai-config', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ apiUrl: url, apiKey: 'sk-bench', model: 'bench' }),
        })
      ).ok,
    `${control}/v1/`,
  );
  if (!saved) throw new Error('could not configure the model');
  if ((await page.locator('[data-testid="ai-side-panel"]').count()) === 0)
    await page.click('[data-testid="titlebar-toggle-ai"]');
  await page.waitForSelector('[data-testid="ai-panel"]');

  for (let i = 0; i < runs + 1; i += 1) {
    await page.click('[data-testid="ai-new-conversation"]');
    await page.fill('[data-testid="ai-input"]', `question ${i}`);
    // The page notes when the first text is on screen: the frame after the DOM shows it.
    await page.evaluate(() => {
      const w = window;
      w.__painted = undefined;
      const observer = new MutationObserver(() => {
        const last = [...document.querySelectorAll('[data-testid="ai-message-assistant"]')].pop();
        if (last?.textContent?.includes('FIRSTCHAR')) {
          observer.disconnect();
          requestAnimationFrame(() => (w.__painted = performance.timeOrigin + performance.now()));
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.press('[data-testid="ai-input"]', 'Enter');
    await page.waitForFunction(() => window.__painted !== undefined, undefined, { polling: 'raf' });
    const painted = await page.evaluate(() => window.__painted);
    const requests = await (await fetch(`${control}/__requests`)).json();
    const first = requests.at(-1)?.firstContentAt;
    await page.waitForSelector('[data-testid="ai-send"][title]:not(.orrin-stop)');
    if (i > 0) samples.push(painted - first); // the first run also loads the panel's code
  }
} finally {
  await browser.close();
  backend.stop();
  model.stop();
}

samples.sort((a, b) => a - b);
const pick = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
console.log(`model's first text → painted in the panel, ${samples.length} answers:`);
console.log(
  `  median ${pick(0.5).toFixed(1)} ms, p90 ${pick(0.9).toFixed(1)} ms, best ${samples[0].toFixed(1)} ms`,
);
console.log(`RESULT ai_first_char_ms=${pick(0.5).toFixed(1)}`);
