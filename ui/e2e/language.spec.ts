import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';

// Names that stay as they are in both languages.
// "Switch to English" is the same text in both catalogues; key hints are keys.
const PRODUCT_NAMES = new Set([
  'Korvane',
  'Korvane SQL',
  'Studio',
  'Quest',
  'UTF-8',
  'SQL',
  'Catalog',
  'Switch to English',
  '⌘ + Enter',
]);
const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

/**
 * The texts shown in the chrome of the main views (title bar, sidebar, status bar, empty state,
 * results panel), with what users typed or stored left out: names of connections, tables,
 * columns and files, and the editor's text.
 */
async function chromeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const userData = [
      '.cat-name:not([data-group])',
      '.cat-badge',
      '.wb-status-left',
      '[data-testid^="connection-item-"]',
      '[data-testid="titlebar-connection"]',
      '[data-testid="status-file"]',
      '[data-testid="workbench-tab"]',
      '.wb-project-button',
      '.monaco-editor',
      '[data-testid="results-grid"]',
      '[data-testid="backend-status"]',
    ].join(',');
    const roots = [
      '[data-testid="title-bar"]',
      '[data-testid="sidebar"]',
      '[data-testid="status-bar"]',
      '[data-testid="main-area"]',
    ];
    const out: string[] = [];
    for (const selector of roots) {
      const root = document.querySelector(selector);
      if (!root) continue;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent?.trim() ?? '';
        if (!text || node.parentElement?.closest(userData)) continue;
        if ((node.parentElement?.offsetParent ?? null) === null) continue;
        out.push(text);
      }
      for (const el of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
        if (el.closest(userData)) continue;
        for (const attr of ['title', 'placeholder', 'aria-label']) {
          const value = el.getAttribute(attr)?.trim();
          if (value) out.push(value);
        }
      }
    }
    return out;
  });
}

async function mainViews(page: Page, locale: string): Promise<string[]> {
  await page.addInitScript((l) => localStorage.setItem('dravik-locale', l), locale);
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  const texts = await chromeTexts(page);
  await page.getByTestId('sidebar-nav-catalog').click();
  await page.locator('[data-node-id="demo:default"]').click();
  await page.locator('[data-node-id="demo:default:tables"]').click();
  await expect(page.locator('[data-node-id="demo:default:table:customers"]')).toBeVisible();
  texts.push(...(await chromeTexts(page)));
  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill('lang');
  await page.keyboard.press('Enter');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused();
  texts.push(...(await chromeTexts(page)));
  return texts;
}

sampleTest('in English the main views show no Chinese outside user data', async ({ page }) => {
  const texts = await mainViews(page, 'en-US');
  expect(texts.filter((t) => CJK.test(t))).toEqual([]);
});

sampleTest('in Chinese the main views show no English-only labels but product names', async ({ page }) => {
  const texts = await mainViews(page, 'zh-CN');
  const latinOnly = texts.filter((t) => /[A-Za-z]{2}/.test(t) && !CJK.test(t) && !PRODUCT_NAMES.has(t));
  expect(latinOnly).toEqual([]);
});
