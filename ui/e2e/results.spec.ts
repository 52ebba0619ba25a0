import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';
import { newSqlFile, openWorkbench, runInEditor } from './workbenchSteps';

// These journeys check the results panel's Chinese texts, as the Parts quote them.
sampleTest.beforeEach(async ({ page }) => {
  await page.addInitScript(() => {
    if (!localStorage.getItem('dravik-locale')) localStorage.setItem('dravik-locale', 'zh-CN');
  });
});

/** 250 rows with known values: n = 1…250 and label = "item" || n. */
const NUMBERS_SQL =
  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 250) SELECT x AS n, 'item' || x AS label FROM c";
const LONG_SQL =
  'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) SELECT count(*) AS n FROM c';

const grid = (page: Page) => page.getByTestId('results-grid');
const cell = (page: Page, row: number, column: number) =>
  grid(page).locator('tbody tr').nth(row).locator('td').nth(column);
const rowNumber = (page: Page, row: number) => cell(page, row, 0).locator('span').first();
/** The shown value of a cell, without its copy button. */
const value = (page: Page, row: number, column: number) => cell(page, row, column).locator('.rs-value-text');

sampleTest(
  'a query from a SQL file fills the grid, which pages, sorts and shows JSON and logs',
  async ({ page }) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await newSqlFile(page, 'numbers');
    await expect(page.getByTestId('results-panel')).toContainText(
      /Run a query to see results|运行查询以查看结果/,
    );
    await runInEditor(page, NUMBERS_SQL);

    await expect(page.getByTestId('results-finished')).toBeVisible();
    await expect(page.getByTestId('results-row-count')).toHaveText('250 行');
    await expect(page.getByTestId('results-grid-row')).toHaveCount(100);
    await expect(page.getByTestId('results-range')).toHaveText('显示 1-100 行');
    await expect(page.getByTestId('results-page-indicator')).toHaveText('第 1 页 / 共 3 页');
    await page.getByTestId('results-next-page').click();
    await page.getByTestId('results-next-page').click();
    await expect(page.getByTestId('results-range')).toHaveText('显示 201-250 行');
    await expect(page.getByTestId('results-page-indicator')).toHaveText('第 3 页 / 共 3 页');
    await expect(page.getByTestId('results-grid-row')).toHaveCount(50);
    await expect(rowNumber(page, 0)).toHaveText('201');
    await expect(page.getByTestId('results-next-page')).toBeDisabled();

    // Sorting returns to page 1; digit runs compare by value, then the direction flips.
    const label = page.getByTestId('results-grid-header').nth(1);
    await label.click();
    await expect(page.getByTestId('results-page-indicator')).toHaveText('第 1 页 / 共 3 页');
    await expect(value(page, 0, 2)).toHaveText('item1');
    await expect(value(page, 1, 2)).toHaveText('item2');
    await expect(rowNumber(page, 0)).toHaveText('1');
    await label.click();
    await expect(value(page, 0, 2)).toHaveText('item250');
    await expect(value(page, 0, 1)).toHaveText('250');

    await page.getByTestId('results-view-json').click();
    await expect(page.getByTestId('json-tree')).toContainText('"rowCount": 250');
    await page.getByTestId('results-json-level').selectOption('0');
    await expect(page.getByTestId('json-tree')).toHaveText(/^▸\{Object \{columns, rows, rowCount\}\}$/);

    await page.getByTestId('results-view-logs').click();
    await expect(page.getByTestId('results-logs')).toContainText(/共 \d+ 条日志/);
    await expect(page.getByTestId('results-log-line').first()).toBeVisible();

    // The table view is remembered per execution and comes back with its grid.
    await page.getByTestId('results-view-table').click();
    await expect(page.getByTestId('results-grid-row')).toHaveCount(100);

    // The row-number cell's button opens the row in a row-preview tab, named by its first value.
    const firstRow = page.getByTestId('results-grid-row').first();
    await firstRow.hover();
    await firstRow.getByTestId('results-row-detail').click();
    await expect(page.getByTestId('workbench-tab').last()).toContainText('1 · Row 1');
    await expect(page.getByTestId('results-grid')).toBeVisible();
    expect(errors).toEqual([]);
  },
);

sampleTest('a large result is sorted off the page thread and pages the same way', async ({ page }) => {
  await openWorkbench(page);
  await newSqlFile(page, 'large');
  await runInEditor(
    page,
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) SELECT x AS n, 'item' || x AS label FROM c",
  );
  await expect(page.getByTestId('results-row-count')).toHaveText('30000 行');
  const workers: string[] = [];
  page.on('worker', (w) => workers.push(w.url()));
  const warnings: string[] = [];
  page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
  const label = page.getByTestId('results-grid-header').nth(1);
  await label.click();
  await label.click();
  await expect(label).toHaveAttribute('data-sort', 'desc');
  await expect(value(page, 0, 2)).toHaveText('item30000');
  await expect(value(page, 1, 2)).toHaveText('item29999');
  await expect(page.getByTestId('results-sorting')).toHaveCount(0);
  await expect(page.getByTestId('results-page-indicator')).toHaveText('第 1 页 / 共 300 页');
  expect(workers.filter((url) => url.includes('sortWorker'))).toHaveLength(2);
  expect(warnings.filter((text) => text.includes('sort worker'))).toEqual([]);
});

sampleTest('failures show the error view, several runs become result tabs', async ({ page }) => {
  await openWorkbench(page);
  await newSqlFile(page, 'failures');

  // A plain engine error: the compact box, no hints.
  await runInEditor(page, 'SELECT * FROM no_such_table');
  const error = page.getByTestId('results-error');
  await expect(error).toContainText('查询执行失败');
  await expect(error).toContainText('no_such_table');
  await expect(page.getByTestId('results-error-hints')).toHaveCount(0);
  await expect(page.getByTestId('results-error-analyze')).toHaveCount(0);

  // An error that names a warehouse code gets that code's hints and the analysis button.
  await runInEditor(page, 'SELECT [VEXA-0130071] FROM customers');
  await expect(page.getByTestId('results-error-hints')).toContainText('常见解决方案：');
  await expect(page.getByTestId('results-error-hints')).toContainText('检查表名是否正确');
  await expect(page.getByTestId('results-error-analyze')).toBeVisible();

  await runInEditor(page, 'SELECT 1 AS one');
  const tabs = page.getByTestId('results-tab');
  await expect(tabs).toHaveCount(3);
  await expect(tabs.nth(0)).toHaveAttribute('data-status', 'success');
  await expect(tabs.nth(0)).toContainText('SELECT 1 AS one');
  await expect(page.getByTestId('results-row-count')).toHaveText('1 行');
  await tabs.nth(2).click();
  await expect(page.getByTestId('results-error')).toContainText('no_such_table');
  // Closing a tab hides it from the panel; the selection falls back to the newest.
  await tabs.nth(2).getByTestId('results-tab-close').click();
  await expect(tabs).toHaveCount(2);
  await expect(page.getByTestId('results-row-count')).toHaveText('1 行');
  await tabs.nth(1).getByTestId('results-tab-close').click();
  await expect(page.getByTestId('results-tabs')).toHaveCount(0);
});

sampleTest('a long query shows its progress and can be cancelled', async ({ page }) => {
  await openWorkbench(page);
  await newSqlFile(page, 'long');
  await runInEditor(page, LONG_SQL);
  const running = page.getByTestId('results-running');
  await expect(running).toContainText('正在执行查询...');
  await expect(page.getByTestId('results-elapsed')).toContainText(/已用时 .* · 进度 \d+%/);
  await page.getByTestId('results-toggle-logs').click();
  await expect(page.getByTestId('results-live-log')).toContainText('后端日志');
  await page.getByTestId('results-cancel').click();
  await expect(page.getByTestId('results-cancelled')).toContainText('查询已取消');
  await page.getByTestId('results-cancelled').getByTestId('results-view-logs').click();
  await expect(page.getByTestId('results-logs').or(page.getByTestId('results-logs-empty'))).toBeVisible();
});

sampleTest('exports the result as CSV, JSON and Parquet downloads', async ({ page }) => {
  await openWorkbench(page);
  await newSqlFile(page, 'export');
  await runInEditor(
    page,
    `SELECT 1 AS id, 'a, "quoted"' AS name, NULL AS note UNION ALL SELECT 2, '数据', 'x'`,
  );
  await expect(page.getByTestId('results-row-count')).toHaveText('2 行');

  const save = async (format: 'csv' | 'json' | 'parquet') => {
    await page.getByTestId('results-export').click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByTestId(`results-export-${format}`).click(),
    ]);
    return { name: download.suggestedFilename(), bytes: await readFile((await download.path())!) };
  };

  const csv = await save('csv');
  expect(csv.name).toBe('query_result.csv');
  expect(csv.bytes.toString('utf8')).toBe('id,name,note\n1,"a, ""quoted""",\n2,"数据","x"');
  await expect(page.getByTestId('toast-host')).toContainText(/Exported as CSV|已导出为/);

  const json = await save('json');
  expect(json.name).toBe('query_result.json');
  expect(JSON.parse(json.bytes.toString('utf8'))).toEqual([
    { id: 1, name: 'a, "quoted"', note: null },
    { id: 2, name: '数据', note: 'x' },
  ]);

  const parquet = await save('parquet');
  expect(parquet.name).toBe('query_result.parquet');
  expect(parquet.bytes.subarray(0, 4).toString('latin1')).toBe('PAR1');
  expect(parquet.bytes.subarray(parquet.bytes.length - 4).toString('latin1')).toBe('PAR1');
});

sampleTest('a history entry opens as a read-only history-result tab', async ({ page }) => {
  await openWorkbench(page);
  await newSqlFile(page, 'history');
  await runInEditor(page, NUMBERS_SQL);
  await expect(page.getByTestId('results-row-count')).toHaveText('250 行');

  const entry = await page.evaluate(async () => {
    const response = await fetch('/api/v1/storage/history?limit=1');
    const body = (await response.json()) as { data: { id: string; timestamp: number; sqlText: string }[] };
    return body.data[0]!;
  });
  await page.evaluate((e) => {
    window
      .__korvaneWorkbench!.tabs.getState()
      .openHistoryResultTab({ id: e.id, timestamp: e.timestamp, sql: e.sqlText });
  }, entry);
  const view = page.getByTestId('history-result');
  await expect(view).toContainText('查询历史');
  await expect(view).toContainText('SQL 语句（只读）');
  await expect(page.getByTestId('history-result-success')).toContainText('返回行数：250');
  await expect(page.getByTestId('history-result-success')).toContainText('列数：2');
  await expect(page.getByTestId('history-result-sql')).toContainText('WITH RECURSIVE');
  await expect(view.getByTestId('results-grid-row')).toHaveCount(100);
  await expect(view.getByTestId('results-page-indicator')).toHaveText('第 1 页 / 共 3 页');
  await expect(view).toContainText('只读');
});
