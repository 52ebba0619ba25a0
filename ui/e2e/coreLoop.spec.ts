import { spawn, type ChildProcess } from 'node:child_process';
import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';

async function openWorkbench(page: Page) {
  // The texts checked below are the Chinese ones.
  await page.addInitScript(() => localStorage.setItem('dravik-locale', 'zh-CN'));
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  // The sample connection is connected once the status bar names its project (a first start
  // builds the sample warehouse, which takes a while on a busy machine).
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
}

const editor = (page: Page) => page.getByTestId('sql-editor');
const toasts = (page: Page) => page.getByTestId('toast');

/** Opens a new SQL file from the keyboard and types `text` into its editor, as a user would. */
async function typeInNewFile(page: Page, name: string, text: string, focusTimeout?: number) {
  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill(name);
  await page.keyboard.press('Enter');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused({ timeout: focusTimeout });
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.type(text);
}

/** Counts the statements the page sends to the server. */
function countExecutions(page: Page): { sql: string[] } {
  const seen = { sql: [] as string[] };
  page.on('request', (request) => {
    if (request.method() === 'POST' && request.url().endsWith('/api/v1/queries/execute'))
      seen.sql.push(String((request.postDataJSON() as { sql?: string }).sql ?? ''));
  });
  return seen;
}

/** Keeps both cores busy for as long as the returned function has not been called. */
function loadTheMachine(): () => void {
  const loops: ChildProcess[] = [0, 1].map(() =>
    spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }),
  );
  return () => {
    for (const loop of loops) loop.kill('SIGKILL');
  };
}

sampleTest('typed before the editor exists, the text arrives whole and runs once', async ({ page }) => {
  // The editor's code arrives late, as on a cold machine: every key below is typed before it.
  await page.route(/\/assets\/(monaco|SqlEditorView)-[^/]+\.js$/, async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await route.continue();
  });
  const executed = countExecutions(page);
  await openWorkbench(page);
  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill('cold');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('workbench-tab').filter({ hasText: 'cold.sql' })).toBeVisible();
  await expect(page.locator('.monaco-editor')).toHaveCount(0);
  await page.keyboard.type('SELECT 1 AS x;');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+Enter');

  // The editor takes the focus and the text, then the run that was asked for.
  await expect(editor(page)).toContainText('SELECT 1 AS x;');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused();
  await expect(toasts(page).filter({ hasText: '全部 2 条语句执行完成' })).toBeVisible();
  expect(executed.sql[0]).toBe('SELECT 1 AS x;');
  expect(executed.sql).toHaveLength(2);
  await expect(page.getByTestId('results-tab')).toHaveCount(2);
});

sampleTest('a run asked for outside the editor runs the active file, or says why not', async ({ page }) => {
  await openWorkbench(page);
  await page.locator('body').click({ position: { x: 700, y: 400 } });
  await page.keyboard.press('Control+Enter');
  await expect(toasts(page).filter({ hasText: '请先打开一个 SQL 文件再执行' })).toBeVisible();

  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill('outside');
  await page.keyboard.press('Enter');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused();
  await page.getByTestId('status-bar').click();
  await page.keyboard.press('Control+Enter');
  await expect(toasts(page).filter({ hasText: '查询完成，返回 1 行结果' })).toBeVisible();
});

sampleTest('with both cores busy, a run right after typing reaches the results panel', async ({ page }) => {
  sampleTest.setTimeout(180_000);
  await openWorkbench(page);
  const stop = loadTheMachine();
  try {
    for (const name of ['busy1', 'busy2', 'busy3']) {
      await typeInNewFile(page, name, `SELECT '${name}' AS file;`, 30_000);
      await page.keyboard.press('Control+Enter');
      await expect(toasts(page).filter({ hasText: '查询完成，返回 1 行结果' }).first()).toBeVisible({
        timeout: 30_000,
      });
      await expect(page.getByTestId('results-grid-row').first()).toContainText(name, { timeout: 30_000 });
    }
  } finally {
    stop();
  }
});

sampleTest(
  'a run asked for before the saved connections are in waits for them and runs',
  async ({ page }) => {
    // The backend answers "not ready" (as while it builds the sample warehouse) until released.
    let holding = true;
    await page.route(/\/api\/v1\/connections\/ready$/, (route) =>
      holding ? route.fulfill({ status: 503, body: '' }) : route.continue(),
    );
    await page.addInitScript(() => localStorage.setItem('dravik-locale', 'zh-CN'));
    await page.goto('/');
    await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
    await typeInNewFile(page, 'early', 'SELECT 7 AS early;');
    await page.keyboard.press('Control+Enter');
    await expect(toasts(page).filter({ hasText: '正在连接数据库，连接就绪后执行查询' })).toBeVisible();
    holding = false;
    await expect(toasts(page).filter({ hasText: '查询完成，返回 1 行结果' })).toBeVisible({
      timeout: 30_000,
    });
    await expect(page.getByTestId('results-grid-row').first()).toContainText('7');
    await expect(toasts(page).filter({ hasText: '请先连接数据库' })).toHaveCount(0);
  },
);

sampleTest('the palette opens with its first entry selected under a resting pointer', async ({ page }) => {
  await openWorkbench(page);
  // The pointer rests where the palette's third entry will appear.
  await page.getByTestId('titlebar-command-palette').click();
  const third = page.locator('[data-testid^="command-palette-item-"]').nth(2);
  const box = await third.boundingBox();
  await page.keyboard.press('Escape');
  await page.mouse.move(box!.x + 20, box!.y + box!.height / 2);
  await page.keyboard.press('Alt+KeyK');
  await expect(page.getByTestId('command-palette-item-execute')).toHaveAttribute('data-selected', 'true');
  await page.waitForTimeout(200);
  await expect(page.getByTestId('command-palette-item-execute')).toHaveAttribute('data-selected', 'true');
  // Moving the pointer does highlight.
  await page.mouse.move(box!.x + 40, box!.y + box!.height / 2);
  await expect(third).toHaveAttribute('data-selected', 'true');
});

sampleTest('DESC, SHOW TABLES and SHOW PARTITIONS answer from the catalog', async ({ page }) => {
  await openWorkbench(page);
  await typeInNewFile(page, 'describe', 'DESC orders;');
  await page.keyboard.press('Control+Enter');
  await expect(toasts(page).filter({ hasText: /查询完成，返回 \d+ 行结果/ })).toBeVisible();
  const grid = page.getByTestId('results-grid');
  await expect(grid).toContainText('col_name');
  await expect(grid).toContainText('order_id');

  await page.keyboard.press('Control+KeyA');
  await page.keyboard.type('SHOW TABLES;');
  await page.keyboard.press('Control+Enter');
  await expect(grid).toContainText('table_name');
  await expect(grid).toContainText('customers');

  await page.keyboard.press('Control+KeyA');
  await page.keyboard.type('SHOW PARTITIONS events;');
  await page.keyboard.press('Control+Enter');
  await expect(grid).toContainText('partition');
  await expect(grid).toContainText(/ds=\d{8}/);
});

sampleTest('a table never opened in the catalog completes its columns', async ({ page }) => {
  await openWorkbench(page);
  await typeInNewFile(page, 'complete', 'SELECT * FROM orders WHERE ');
  const suggestion = page.locator('.suggest-widget .monaco-list-row', { hasText: 'order_id' }).first();
  await expect(suggestion).toBeVisible();
  // The columns are kept with the catalog; the table's node stays closed.
  await page.keyboard.press('Escape');
  await page.getByTestId('sidebar-nav-catalog').click();
  await page.locator('[data-node-id="demo:default"]').click();
  await page.locator('[data-node-id="demo:default:tables"]').click();
  const orders = page.locator('[data-node-id="demo:default:table:orders"]');
  await expect(orders).toHaveAttribute('data-expanded', 'false');
  await orders.click();
  await expect(page.locator('[data-node-type="column"]', { hasText: 'order_id' })).toBeVisible();
});

for (const [width, height] of [
  [1280, 800],
  [1000, 700],
] as const) {
  sampleTest(`at ${width}x${height} the catalog, tab strip and sidebar fit`, async ({ page }) => {
    await page.setViewportSize({ width, height });
    await openWorkbench(page);
    // One header over the connections, the panel's own.
    await expect(page.getByTestId('sidebar-panel').locator('.wb-panel-header')).toHaveCount(0);

    await page.getByTestId('sidebar-nav-catalog').click();
    await page.locator('[data-node-id="demo:default"]').click();
    await page.locator('[data-node-id="demo:default:tables"]').click();
    const customers = page.locator('[data-node-id="demo:default:table:customers"]');
    await customers.click();
    await expect(page.locator('[data-node-type="column"]').first()).toBeVisible();
    const scroller = page.locator('.cat-scroll');
    const fits = () =>
      scroller.evaluate((el) => ({
        sideways: el.scrollWidth > el.clientWidth,
        clipped: [
          ...el.querySelectorAll('[data-node-type="table"] .cat-name, [data-node-type="column"] .cat-name'),
        ]
          // scrollWidth rounds a fractional text width up: one pixel is no clipping.
          .filter((n) => n.scrollWidth > n.clientWidth + 1)
          .map((n) => n.textContent),
      }));
    expect(await fits()).toEqual({ sideways: false, clipped: [] });
    // Hovering shows the row's actions without pushing the panel sideways.
    await customers.hover();
    await expect(customers.locator('.cat-actions')).toBeVisible();
    expect((await fits()).sideways).toBe(false);
    await page.locator('[data-node-type="column"]').first().hover();
    expect(await fits()).toEqual({ sideways: false, clipped: [] });

    // Enough tabs to overflow the strip: no scrollbar takes the labels' room.
    for (const table of ['customers', 'orders', 'order_items', 'products', 'events', 'payments']) {
      const node = page.locator(`[data-node-id="demo:default:table:${table}"]`);
      if ((await node.count()) > 0) await node.dblclick();
    }
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Alt+KeyN');
      await page.getByTestId('new-file-name-input').fill(`overflowing-tab-name-${i}`);
      await page.keyboard.press('Enter');
      await expect(
        page.getByTestId('workbench-tab').filter({ hasText: `overflowing-tab-name-${i}` }),
      ).toBeVisible();
    }
    const strip = page.getByTestId('tab-strip');
    const geometry = await strip.evaluate((el: HTMLElement) => ({
      overflowing: el.scrollWidth > el.clientWidth,
      barHeight: el.offsetHeight - el.clientHeight - 1,
    }));
    expect(geometry).toEqual({ overflowing: true, barHeight: 0 });
    const active = page.locator('[data-testid="workbench-tab"][aria-selected="true"] .wb-tab-label');
    await expect(active).toBeInViewport({ ratio: 1 });
    await page.screenshot({ path: `test-results/screenshots/layout-${width}x${height}.png` });
  });
}
