import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';

const SALES = `-- @snippet daily_revenue
-- @description 每日销售额汇总
-- @keywords revenue, 日报
SELECT r.name, sum(s.amount) FROM sales s
JOIN dim_region r ON r.id = s.region_id JOIN dim_day d ON d.id = s.day_id
JOIN dim_channel c ON c.id = s.channel_id JOIN dim_product p ON p.id = s.product_id
WHERE d.day = '2024-05-01' GROUP BY r.name;

-- @snippet top_orders
SELECT * FROM orders ORDER BY amount DESC LIMIT 10;
`;

test('the knowledge search panel lists, searches, opens details and source files', async ({
  page,
  server,
}) => {
  // The files are written by another program; the index finds them by their modification time.
  const sqlDir = join(server.dataDir, 'sql');
  mkdirSync(join(sqlDir, 'reports'), { recursive: true });
  writeFileSync(join(sqlDir, 'reports', 'sales.sql'), SALES);
  writeFileSync(
    join(sqlDir, 'misc.sql'),
    '-- @snippet users_by_city\nSELECT city, count(*) FROM users GROUP BY city\n',
  );

  await page.addInitScript(() => window.localStorage.setItem('dravik-locale', 'zh-CN'));
  await page.goto('/');
  await page.getByTestId('sidebar-nav-search').click();
  const panel = page.getByTestId('knowledge-search-panel');
  await expect(panel).toContainText('知识搜索');
  await expect(panel.getByTestId('snippet-group')).toHaveCount(2);
  await expect(panel.getByTestId('snippet-footer')).toHaveText('已加载 3 / 3 条片段');
  const revenue = panel.getByTestId('snippet-row').filter({ hasText: 'daily_revenue' });
  await expect(revenue).toContainText('+2');
  await expect(revenue).toContainText('每日销售额汇总');

  // Search by a Chinese word; then one that finds nothing; clearing returns to the list.
  await page.getByTestId('snippet-search').fill('销售额');
  await expect(panel.getByTestId('snippet-row')).toHaveCount(1);
  await expect(panel.getByTestId('snippet-score')).toHaveText(/^\d\.\d\d$/);
  await page.getByTestId('snippet-search').fill('"NEAR( 不存在');
  await expect(panel.getByTestId('snippet-no-hits')).toContainText('未找到匹配的片段');
  await page.getByTestId('snippet-search').fill('');
  await expect(panel.getByTestId('snippet-row')).toHaveCount(3);

  // The detail tab opens on a click in the middle of the row (where the pointer arrives).
  await revenue.click();
  const detail = page.getByTestId('snippet-detail');
  await expect(detail).toContainText('daily_revenue');
  await expect(page.getByTestId('workbench-tab').filter({ hasText: '📋 daily_revenue' })).toBeVisible();
  await expect(page.getByTestId('snippet-detail-tables')).toContainText('dim_product');
  await expect(page.getByTestId('snippet-detail-keywords')).toContainText('日报');
  await expect(page.getByTestId('snippet-detail-partitions')).toHaveCount(0);
  await expect(page.getByTestId('snippet-detail-date')).toContainText('日期字面量: 是（需要改写）');
  await expect(page.getByTestId('snippet-detail-sql')).toContainText('GROUP BY r.name;');

  // Open the source file in the editor.
  await page.getByTestId('snippet-detail-open').click();
  await expect(page.getByTestId('workbench-tab').filter({ hasText: 'sales.sql' })).toBeVisible();

  // A source deleted since it was listed says so.
  rmSync(join(sqlDir, 'misc.sql'));
  const city = panel.getByTestId('snippet-row').filter({ hasText: 'users_by_city' });
  await city.hover();
  await city.getByTestId('snippet-open-source').click({ force: true });
  await expect(page.getByTestId('toast').filter({ hasText: '源文件已不存在' })).toBeVisible();
  // After a refresh it is gone from the list.
  await page.getByTestId('snippet-refresh').click();
  await expect(panel.getByTestId('snippet-footer')).toHaveText('已加载 2 / 2 条片段');
});
