import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';
import { newSqlFile, openWorkbench, runInEditor as typeAndRun } from './workbenchSteps';

const GROUP_SQL =
  'SELECT channel, status, count(*) AS orders, sum(quantity) AS units FROM orders GROUP BY channel, status ORDER BY channel, status';

async function runInEditor(page: Page, sql: string) {
  await typeAndRun(page, sql);
  await expect(page.getByTestId('results-finished')).toBeVisible({ timeout: 30_000 });
}

sampleTest(
  'a GROUP BY result as charts, a pivot matching SQL, a profile and its job diagnostics',
  async ({ page }) => {
    sampleTest.setTimeout(180_000);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await newSqlFile(page, 'analysis');

    // What the pivot's grand total must equal.
    await runInEditor(page, 'SELECT count(*) AS n FROM orders');
    const total = (await page.getByTestId('results-grid').locator('tbody tr td').nth(1).innerText()).trim();
    expect(total).not.toBe('');

    await runInEditor(page, GROUP_SQL);

    // Charts: bar by default, then line and pie, all drawn as SVG by the 2-D library.
    await page.getByTestId('results-view-chart').click();
    const chart = page.getByTestId('chart-builder');
    await expect(chart).toHaveAttribute('data-chart-type', 'bar');
    await expect(page.getByTestId('chart-2d').locator('.recharts-bar-rectangle').first()).toBeVisible({
      timeout: 30_000,
    });
    await page.getByTestId('chart-type-line').click();
    await expect(page.getByTestId('chart-2d').locator('.recharts-line-curve').first()).toBeVisible();
    await page.getByTestId('chart-type-pie').click();
    await expect(page.getByTestId('chart-2d').locator('.recharts-pie-sector').first()).toBeVisible();
    // Stacking one series warns.
    await page.getByTestId('chart-type-bar').click();
    await page.getByTestId('chart-stacked').check();
    await expect(page.getByTestId('chart-stack-warning')).toHaveText('堆叠需要选择至少2个Y轴列');
    // A 3-D scatter of text X against two numbers renders a canvas.
    await page.getByTestId('chart-type-scatter3d').click();
    await expect(page.getByTestId('chart-3d').locator('canvas').first()).toBeVisible({ timeout: 60_000 });

    // Pivot: orders summed over channel × status; its grand total is the table's row count.
    await page.getByTestId('results-view-pivot').click();
    await expect(page.getByTestId('pivot-table')).toBeVisible();
    await page.getByTestId('pivot-value').selectOption('orders');
    await page.getByTestId('pivot-column').selectOption('status');
    await expect(page.getByTestId('pivot-grand-total')).toHaveText(total);
    // A fourth row dimension is ignored.
    for (const c of ['status', 'orders', 'units']) await page.getByTestId(`pivot-row-${c}`).click();
    await expect(page.getByTestId('pivot-row-orders')).toBeChecked();
    await expect(page.getByTestId('pivot-row-units')).not.toBeChecked();

    // Logview of the GROUP BY job: a reading stage feeding a grouping stage, over the orders table.
    await page.getByTestId('results-view-logview').click();
    await expect(page.getByTestId('logview-status')).toHaveText('Success');
    await expect(page.getByTestId('logview-node-M1')).toBeVisible();
    await expect(page.getByTestId('logview-node-R2')).toBeVisible();
    await expect(page.getByTestId('logview-node-__input__')).toContainText('1 张输入表');
    await expect(page.getByTestId('logview-input-records')).toHaveText(
      Number(total.replace(/,/g, '')).toLocaleString(),
    );
    await expect(page.getByTestId('logview-input-tables')).toContainText('demo.orders');
    await expect(page.getByTestId('logview-stages')).toContainText('1/1');

    // Profile of a sample table.
    await runInEditor(page, 'SELECT * FROM customers LIMIT 500');
    await page.getByTestId('results-view-profile').click();
    await expect(page.getByTestId('profile-total-rows')).toContainText('500');
    await expect(page.getByTestId('profile-column-email').getByTestId('profile-distinct')).toHaveText(
      '去重: 500',
    );
    await expect(page.getByTestId('profile-column-customer_id').getByTestId('profile-stats')).toContainText(
      '最小值: 1',
    );
    await expect(page.getByTestId('profile-overall-score')).toHaveText(/^\d+$/);

    expect(errors).toEqual([]);
  },
);

sampleTest(
  'a scatter of thousands of points draws every point and names the one under the pointer',
  async ({ page }) => {
    sampleTest.setTimeout(120_000);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await newSqlFile(page, 'scatter');
    await runInEditor(
      page,
      'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) ' +
        'SELECT x, (x * 7919) % 1000 AS amount FROM c',
    );
    await page.getByTestId('results-view-chart').click();
    await page.getByTestId('chart-type-scatter').click();
    await page.getByTestId('chart-y-amount').check();
    await page.getByTestId('chart-y-x').setChecked(false);

    // Every row is a point on the canvas: no sample, no note.
    const canvas = page.getByTestId('chart-scatter-canvas');
    await expect(canvas).toHaveAttribute('data-painted', '5000', { timeout: 30_000 });
    await expect(page.getByTestId('chart-reduction')).toHaveCount(0);
    // Axes and legend are still the chart library's.
    const chart = page.getByTestId('chart-2d');
    await expect(
      chart.locator('.recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value').first(),
    ).toHaveText(/\d/);
    await expect(chart.locator('.recharts-legend-item')).toHaveText(['amount']);

    // The pointer on a painted pixel names that point: X and the series' value.
    const at = await canvas.evaluate((el: HTMLCanvasElement) => {
      const ctx = el.getContext('2d')!;
      const { data, width } = ctx.getImageData(0, 0, el.width, el.height);
      const rect = el.getBoundingClientRect();
      const scale = el.width / rect.width;
      for (let i = 3; i < data.length; i += 4)
        if (data[i]! > 200) {
          const p = (i - 3) / 4;
          return { x: rect.left + (p % width) / scale, y: rect.top + Math.floor(p / width) / scale };
        }
      return null;
    });
    expect(at).not.toBeNull();
    await page.mouse.move(at!.x, at!.y);
    const tooltip = page.getByTestId('chart-scatter-tooltip');
    await expect(tooltip).toBeVisible();
    await expect(tooltip).toContainText(/x : \d+/);
    await expect(tooltip).toContainText(/amount : \d+/);
    // Away from every point the tooltip goes.
    const box = (await canvas.boundingBox())!;
    await page.mouse.move(box.x + box.width + 40, box.y - 40);
    await expect(tooltip).toBeHidden();

    expect(errors).toEqual([]);
  },
);
