import type { Page } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, sampleTest, test } from './fixtures';

async function openWorkbench(page: Page) {
  await page.addInitScript(() => window.localStorage.setItem('dravik-test-hooks', '1'));
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

async function backendTheme(page: Page): Promise<unknown> {
  return page.evaluate(async () => {
    const answer = (await (await fetch('/api/v1/storage/preferences')).json()) as {
      data: Record<string, unknown>;
    };
    return answer.data.theme;
  });
}

test('theme and language are kept across a reload, and the backend keeps the theme', async ({ page }) => {
  await openWorkbench(page);
  const root = page.locator('html');
  await page.getByTestId('titlebar-theme-selector').click();
  const menu = page.getByRole('menu');
  await expect(menu.getByRole('menuitemradio')).toHaveCount(3);
  await expect(page.getByTestId('titlebar-theme-dark-gold')).toHaveAttribute('data-state', 'checked');
  await page.getByTestId('titlebar-theme-light').click();
  await expect(menu).toBeHidden();
  await expect(root).toHaveAttribute('data-theme', 'light');
  await expect(root).toHaveAttribute('data-appearance', 'light');
  await expect(root).not.toHaveClass(/dark/);
  await expect.poll(() => backendTheme(page)).toBe('light');

  const toggle = page.getByTestId('titlebar-locale-toggle');
  const startedChinese = (await toggle.textContent()) === '中';
  await toggle.click();
  const expected = startedChinese ? 'En' : '中';
  await expect(toggle).toHaveText(expected);
  await expect(root).toHaveAttribute('data-locale', startedChinese ? 'en-US' : 'zh-CN');
  await expect(page.getByTestId('titlebar-settings')).toHaveAttribute(
    'title',
    startedChinese ? 'Settings' : '设置',
  );

  await page.reload();
  await expect(root).toHaveAttribute('data-theme', 'light');
  await expect(page.getByTestId('titlebar-locale-toggle')).toHaveText(expected);
});

test('at start the backend preference wins once the SQL file tree has loaded', async ({ page }) => {
  await openWorkbench(page);
  const treeStatus = await page.evaluate(async () => (await fetch('/api/v1/storage/files/tree')).status);
  test.skip(treeStatus === 404, 'this backend does not serve the SQL file tree yet');
  await page.evaluate(() => {
    localStorage.setItem('dravik-theme', 'light');
    return fetch('/api/v1/storage/preferences', {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ theme: 'graphite' }),
    });
  });
  await page.reload();
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'macos-graphite');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('dravik-theme'))).toBe('macos-graphite');
});

test('quest mode keeps only the workbench-wide buttons, and studio comes back as it was', async ({
  page,
}) => {
  await openWorkbench(page);
  await page.evaluate(() =>
    window.__korvaneWorkbench!.tabs.getState().openFileInTab({ id: 'a.sql', name: 'a.sql' }),
  );
  await expect(page.getByTestId('titlebar-run-query')).toBeVisible();
  await expect(page.getByTestId('titlebar-toggle-ai')).toBeVisible();
  await page.getByTestId('titlebar-mode-quest').click();
  await expect(page.getByTestId('titlebar-mode-quest')).toHaveClass(/active/);
  for (const id of ['titlebar-run-query', 'titlebar-run-stop', 'titlebar-toggle-ai'])
    await expect(page.getByTestId(id)).toHaveCount(0);
  for (const id of [
    'titlebar-locale-toggle',
    'titlebar-theme-selector',
    'titlebar-settings',
    'titlebar-command-palette',
  ])
    await expect(page.getByTestId(id)).toBeVisible();
  await page.getByTestId('titlebar-mode-studio').click();
  await expect(page.getByTestId('titlebar-run-query')).toBeVisible();
  const tabs = await page.evaluate(() => window.__korvaneWorkbench!.tabs.getState().tabs.map((t) => t.name));
  expect(tabs).toEqual(['a.sql']);
  expect(await page.evaluate(() => localStorage.getItem('dravik-interaction-mode'))).toBe('studio');
});

test('settings: a beta feature switched on brings its sidebar section, the health panel answers', async ({
  page,
}) => {
  await openWorkbench(page);
  await expect(page.getByTestId('sidebar-nav-file-manager')).toHaveCount(0);
  await page.getByTestId('titlebar-settings').click();
  const dialog = page.getByTestId('settings-dialog-shell');
  await expect(dialog).toBeVisible();
  await expect(page.getByTestId('settings-section-editor')).toBeVisible();
  await expect(page.getByTestId('settings-tab-operators')).toHaveCount(0);

  await page.getByTestId('settings-tab-beta').click();
  await page.getByTestId('beta-toggle-fileBrowser').click();
  await expect(page.getByTestId('beta-webdav')).toContainText('http://127.0.0.1:8899/dav/');
  await page.getByTestId('beta-toggle-blendRun').click();
  await expect(page.getByTestId('settings-tab-operators')).toBeVisible();

  await page.getByTestId('settings-tab-about').click();
  const health = page.getByTestId('dravik-health-check');
  await expect(page.getByTestId('dravik-health-status')).toHaveText('正常');
  await page.getByTestId('dravik-health-refresh').click();
  await expect(health.getByRole('status')).toHaveText('Korvane 系统状态已刷新。');
  await expect(health).toContainText('已完成');

  await page.getByTestId('settings-dialog').click({ position: { x: 5, y: 5 } });
  await expect(dialog).toBeHidden();
  await expect(page.getByTestId('sidebar-nav-file-manager')).toBeVisible();
  await expect(page.getByTestId('sidebar-nav-blendrun')).toBeVisible();
  await page.reload();
  await expect(page.getByTestId('sidebar-nav-file-manager')).toBeVisible();
});

test('the palette filters as one types and runs the chosen command', async ({ page }) => {
  await openWorkbench(page);
  await page.getByTestId('titlebar-command-palette').click();
  const input = page.getByTestId('command-palette-input');
  await expect(input).toBeFocused();
  await input.fill('导出');
  const palette = page.getByTestId('command-palette');
  await expect(palette.getByRole('option')).toHaveCount(2);
  await input.fill('no such command');
  await expect(palette).toContainText('未找到匹配的命令');
  await page.keyboard.press('Enter');
  await expect(palette).toBeVisible();
  await page.getByTestId('command-palette-clear').click();
  await expect(palette.getByRole('option').first()).toHaveAttribute('aria-selected', 'true');
  // Down once from "执行查询" reaches "新建文件".
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(palette).toBeHidden();
  await expect(page.getByTestId('new-file-dialog')).toBeVisible();
  await page.keyboard.press('Escape');

  await page.keyboard.press('Alt+KeyK');
  await page.getByTestId('command-palette-input').fill('设置');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('settings-dialog-shell')).toBeVisible();
});

const shots = resolve(import.meta.dirname, '../test-results/screenshots');

const rawKey =
  /\b(common|titleBar|settings|sidebar|app|workbench|update|results|catalog)[.:][a-z][A-Za-z]+\b/;

for (const locale of ['zh-CN', 'en-US']) {
  for (const theme of ['dark-gold', 'light', 'macos-graphite']) {
    for (const [width, height] of [
      [1280, 800],
      [1000, 700],
    ] as const) {
      const name = `${locale}-${theme}-${width}x${height}`;
      test(`screenshots ${name}, with no raw catalogue key shown`, async ({ page }) => {
        mkdirSync(shots, { recursive: true });
        await page.setViewportSize({ width, height });
        await page.addInitScript(
          ([l, t]) => {
            localStorage.setItem('dravik-locale', l!);
            localStorage.setItem('dravik-theme', t!);
          },
          [locale, theme],
        );
        // The backend's preference wins once the file tree has loaded, so it must agree first.
        await page.request.put('/api/v1/storage/preferences', { data: { theme } });
        await openWorkbench(page);
        await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
        await expect(page.getByTestId('titlebar-locale-toggle')).toHaveText(locale === 'zh-CN' ? '中' : 'En');
        expect(await page.locator('body').innerText()).not.toMatch(rawKey);
        await page.screenshot({ path: join(shots, `${name}.png`) });
        await page.getByTestId('titlebar-theme-selector').click();
        await page.screenshot({ path: join(shots, `${name}-theme-menu.png`) });
        await page.mouse.click(width / 2, height / 2);
        await page.getByTestId('titlebar-settings').click();
        await page.getByTestId('settings-tab-about').click();
        await expect(page.getByTestId('dravik-health-status')).toHaveText(locale === 'zh-CN' ? '正常' : 'OK');
        expect(await page.locator('body').innerText()).not.toMatch(rawKey);
        await page.screenshot({ path: join(shots, `${name}-settings.png`) });
        await page.keyboard.press('Escape');
        await page.keyboard.press('Alt+KeyK');
        await expect(page.getByTestId('command-palette')).toBeVisible();
        await page.screenshot({ path: join(shots, `${name}-palette.png`) });
      });
    }
  }
}

sampleTest('with a connection the title bar names it and offers its projects', async ({ page }) => {
  mkdirSync(shots, { recursive: true });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto('/');
  const selector = page.getByTestId('titlebar-project-selector');
  await expect(selector).toBeVisible({ timeout: 45_000 });
  const connection = page.getByTestId('titlebar-connection');
  await expect(connection.locator('.conn-dot')).toHaveClass(/connected/);
  await selector.hover();
  const options = selector.getByRole('option');
  await expect(options.first()).toHaveAttribute('aria-selected', 'true');
  const label = (await options.first().textContent()) ?? '';
  expect(label).toMatch(/ - demo/);
  await page.screenshot({ path: join(shots, 'connected-1000x700-projects.png') });
  // The left group stays clear of the centred mode switcher.
  const left = await selector.boundingBox();
  const modes = await page.getByTestId('titlebar-mode-studio').boundingBox();
  expect(left!.x + left!.width).toBeLessThan(modes!.x);
});
