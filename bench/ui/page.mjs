// The workbench page as the page benchmarks drive it: Debian's Chromium on the real page, the
// sample connection connected and a fresh SQL file open in the editor.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repo } from './backend.mjs';

const require = createRequire(join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--enable-precise-memory-info'],
  });
}

/** Opens the page at `pageUrl` (with its token), waits for the demo connection and opens a new SQL file. */
export async function openSqlFile(browser, pageUrl, name = 'bench') {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(pageUrl);
  await page.waitForFunction(
    () => (document.querySelector('[data-testid="status-bar"]')?.textContent ?? '').includes('demo'),
    undefined,
    { timeout: 60_000 },
  );
  await page.keyboard.press('Alt+KeyN');
  await page.fill('[data-testid="new-file-name-input"]', name);
  await page.click('[data-testid="new-file-submit"]');
  await page.waitForSelector('.monaco-editor textarea', { timeout: 60_000 });
  return page;
}

/** Replaces the editor's text. */
export async function setEditorText(page, text) {
  await page.locator('.monaco-editor textarea').first().focus();
  await page.keyboard.press('ControlOrMeta+KeyA');
  await page.keyboard.insertText(text);
}
