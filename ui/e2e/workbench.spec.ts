import type { Page } from '@playwright/test';
import { test, expect } from './fixtures';

// These journeys check the Chinese texts, as the Parts quote them.
test.beforeEach(async ({ page }) => {
  await page.addInitScript(() => {
    if (!localStorage.getItem('dravik-locale')) localStorage.setItem('dravik-locale', 'zh-CN');
  });
});

async function openWorkbench(page: Page) {
  await page.addInitScript(() => window.localStorage.setItem('dravik-test-hooks', '1'));
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

/** Opens tabs through the store, the way the catalog and file views will. */
async function openTabs(page: Page, count: number) {
  await page.evaluate((n) => {
    const tabs = window.__korvaneWorkbench!.tabs.getState();
    for (let i = 0; i < n; i += 1) tabs.openFileInTab({ id: `q${i}.sql`, name: `q${i}.sql` });
  }, count);
}

test('the frame loads with title bar, sidebar, empty state and status bar', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openWorkbench(page);
  await expect(page.getByTestId('title-bar')).toBeVisible();
  await expect(page.getByTestId('sidebar')).toBeVisible();
  await expect(page.getByTestId('sidebar-nav-connections')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('empty-state')).toBeVisible();
  await expect(page.getByTestId('empty-state-add-connection')).toBeVisible();
  await expect(page.getByTestId('status-bar')).toContainText('未连接');
  await expect(page.getByTestId('status-bar')).toContainText('UTF-8');
  // The assistant's side panel is there from the start and the title bar puts it away.
  await expect(page.getByTestId('ai-side-panel')).toBeVisible();
  await page.getByTestId('titlebar-toggle-ai').click();
  await expect(page.getByTestId('ai-side-panel')).toHaveCount(0);
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'dark-gold');
  await expect(root).toHaveClass(/dark/);
  expect(errors).toEqual([]);
});

test('Alt+N opens the new-file dialog, which validates and closes', async ({ page }) => {
  await openWorkbench(page);
  await page.keyboard.press('Alt+KeyN');
  const dialog = page.getByTestId('new-file-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('新建 SQL 文件');
  await expect(page.getByTestId('new-file-name-input')).toBeFocused();
  await expect(page.getByTestId('new-file-submit')).toBeDisabled();
  await page.getByTestId('new-file-name-input').fill('   ');
  await expect(page.getByTestId('new-file-submit')).toBeDisabled();
  await page.getByTestId('new-file-type-folder').click();
  await expect(dialog).toContainText('新建文件夹');
  await expect(dialog).toContainText('文件夹名称不能包含特殊字符');
  await expect(page.getByTestId('new-file-parent-select').locator('option').first()).toHaveText(
    '/SQL (根目录)',
  );
  await page.getByTestId('new-file-cancel').click();
  await expect(dialog).toBeHidden();

  // A new opening starts from an empty SQL-file form; the backdrop closes it.
  await page.keyboard.press('Alt+KeyN');
  await expect(page.getByTestId('new-file-name-input')).toHaveValue('');
  await expect(dialog).toContainText('新建 SQL 文件');
  await page.getByTestId('new-file-backdrop').click({ position: { x: 5, y: 5 } });
  await expect(dialog).toBeHidden();
});

test('Alt+K toggles the command palette in both modes', async ({ page }) => {
  await openWorkbench(page);
  await page.keyboard.press('Alt+KeyK');
  await expect(page.getByTestId('command-palette')).toBeVisible();
  await page.keyboard.press('Alt+KeyK');
  await expect(page.getByTestId('command-palette')).toBeHidden();
  await page.getByTestId('titlebar-mode-quest').click();
  await page.keyboard.press('Alt+KeyK');
  await expect(page.getByTestId('command-palette')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('command-palette')).toBeHidden();
});

test('Alt+W closes the active tab and returns to the one used before', async ({ page }) => {
  await openWorkbench(page);
  await openTabs(page, 3);
  const tabs = page.getByTestId('workbench-tab');
  await expect(tabs).toHaveCount(3);
  await tabs.nth(0).click();
  await tabs.nth(2).click();
  await page.keyboard.press('Alt+KeyW');
  await expect(tabs).toHaveCount(2);
  await expect(page.locator('.wb-tab.active')).toContainText('q0.sql');
  // The close button closes a background tab without selecting it.
  await tabs.nth(1).hover();
  await tabs.nth(1).getByTestId('tab-close').click();
  await expect(tabs).toHaveCount(1);
  await expect(page.locator('.wb-tab.active')).toContainText('q0.sql');
  await page.keyboard.press('Alt+KeyW');
  await expect(tabs).toHaveCount(0);
  await expect(page.getByTestId('empty-state')).toBeVisible();
  // Nothing to close: the key does nothing else either.
  await page.keyboard.press('Alt+KeyW');
  await expect(page.getByTestId('empty-state')).toBeVisible();
});

test('Alt+F switches the sidebar to the catalog, in studio mode only', async ({ page }) => {
  await openWorkbench(page);
  await page.keyboard.press('Alt+KeyF');
  await expect(page.getByTestId('sidebar')).toHaveAttribute('data-section', 'catalog');
  await expect(page.getByTestId('sidebar-nav-catalog')).toHaveAttribute('aria-pressed', 'true');
  await page.getByTestId('sidebar-nav-history').click();
  await page.getByTestId('titlebar-mode-quest').click();
  await expect(page.getByTestId('sidebar')).toBeHidden();
  await page.keyboard.press('Alt+KeyF');
  await page.keyboard.press('Alt+KeyN');
  await expect(page.getByTestId('new-file-dialog')).toBeHidden();
  await page.getByTestId('titlebar-mode-studio').click();
  await expect(page.getByTestId('sidebar')).toHaveAttribute('data-section', 'history');
});

test('sidebar width and interaction mode survive a reload, tabs do not', async ({ page }) => {
  await openWorkbench(page);
  await openTabs(page, 2);
  const sidebar = page.getByTestId('sidebar');
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(224, 0);

  const handle = page.getByTestId('sidebar-resize-handle');
  const box = (await handle.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 60, box.y + 200, { steps: 5 });
  await page.mouse.up();
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(284, 0);

  // Dragging far beyond the range stops at 400.
  await page.mouse.move(box.x + 60 + box.width / 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 900, box.y + 200, { steps: 5 });
  await page.mouse.up();
  expect((await sidebar.boundingBox())?.width).toBeCloseTo(400, 0);
  expect(await page.evaluate(() => localStorage.getItem('dravik-sidebar-width'))).toBe('400');

  await page.getByTestId('titlebar-mode-quest').click();
  await expect(page.getByTestId('quest-view')).toBeVisible();
  await page.reload();
  await expect(page.getByTestId('quest-view')).toBeVisible();
  await expect(page.getByTestId('titlebar-mode-quest')).toHaveClass(/active/);
  await page.getByTestId('titlebar-mode-studio').click();
  expect((await page.getByTestId('sidebar').boundingBox())?.width).toBeCloseTo(400, 0);
  await expect(page.getByTestId('workbench-tab')).toHaveCount(0);
  await expect(page.getByTestId('empty-state')).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('dravik-interaction-mode'))).toBe('studio');
});

test('the results panel resizes within its range and the main area follows the active tab', async ({
  page,
}) => {
  await openWorkbench(page);
  await openTabs(page, 1);
  const results = page.getByTestId('results-area');
  await expect(results).toBeVisible();
  expect((await results.boundingBox())?.height).toBeCloseTo(400, 0);
  const handle = (await page.getByTestId('results-resize-handle').boundingBox())!;
  await page.mouse.move(handle.x + 200, handle.y + 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + 200, handle.y + 2 + 350, { steps: 5 });
  await page.mouse.up();
  expect((await results.boundingBox())?.height).toBeCloseTo(100, 0);

  await page.evaluate(() =>
    window.__korvaneWorkbench!.tabs.getState().openTableDetailTab('orders', 'demo', 'c1'),
  );
  await expect(page.getByTestId('main-area')).toHaveAttribute('data-view', 'table-detail');
  await expect(page.getByTestId('main-area').getByTestId('table-detail-view')).toBeVisible();
  await expect(page.getByTestId('results-area')).toBeHidden();
});

test('toasts appear stacked newest last, dismiss on click and expire', async ({ page }) => {
  await openWorkbench(page);
  await page.evaluate(() => {
    const { addToast } = window.__korvaneWorkbench!.toasts.getState();
    addToast('第一条', 'info', 60_000);
    addToast('保存成功', 'success', 60_000);
    addToast('查询失败', 'error', 1_000);
  });
  const toasts = page.getByTestId('toast');
  await expect(toasts).toHaveCount(3);
  await expect(toasts.nth(0)).toContainText('第一条');
  await expect(toasts.nth(2)).toHaveAttribute('data-toast-type', 'error');
  const first = (await toasts.nth(0).boundingBox())!;
  const second = (await toasts.nth(1).boundingBox())!;
  expect(second.y).toBeGreaterThan(first.y);
  // Below the title bar, at the right edge.
  expect(first.y).toBeGreaterThanOrEqual(48);
  expect(first.x + first.width).toBeGreaterThan(1300);

  await expect(toasts).toHaveCount(2, { timeout: 5_000 });
  await toasts.nth(0).getByTestId('toast-dismiss').click();
  await expect(toasts).toHaveCount(1);
  await expect(toasts.nth(0)).toContainText('保存成功');
});
