import type { Locator, Page } from '@playwright/test';
import { expect, sampleTest, test } from './fixtures';

async function openWorkbench(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

const items = (page: Page) => page.locator('[data-testid^="connection-item-"]');
const node = (page: Page, id: string) => page.locator(`[data-node-id="${id}"]`);

async function itemButton(item: Locator, kind: 'toggle' | 'delete') {
  await item.hover();
  const button = item.locator(`[data-testid^="connection-${kind}-"]`);
  await expect(button).toBeVisible();
  return button;
}

sampleTest('a first start shows the sample connection connected and its catalog', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openWorkbench(page);
  const panel = page.getByTestId('connections-panel');
  await expect(panel).toContainText('Project');
  await expect(items(page)).toHaveCount(1);
  const item = items(page).first();
  await expect(item).toContainText('demo');
  await expect(item.locator('.conn-dot')).toHaveClass(/connected/);
  await expect(item.locator('.conn-dot')).not.toHaveClass(/disconnected/);
  const name = (await item.locator('.conn-item-name').textContent()) ?? '';
  await expect(page.getByTestId('title-bar')).toContainText(name);
  await expect(page.getByTestId('status-bar')).toContainText(`${name}·demo`);
  await expect(page.getByTestId('empty-state-new-file')).toBeVisible();

  await page.getByTestId('sidebar-nav-catalog').click();
  // One connection: its schemas straight away, without a project row.
  await expect(node(page, 'demo:default')).toBeVisible();
  await expect(node(page, 'demo:ods')).toBeVisible();
  await expect(page.locator('.cat-project')).toHaveCount(0);
  await expect(node(page, 'demo:default')).toHaveAttribute('data-node-type', 'schema');
  expect(errors).toEqual([]);
});

sampleTest('browse a schema, page its tables and open columns', async ({ page }) => {
  await openWorkbench(page);
  await page.getByTestId('sidebar-nav-catalog').click();
  await node(page, 'demo:ods').click();
  await expect(node(page, 'demo:ods')).toHaveAttribute('data-expanded', 'true');
  const group = node(page, 'demo:ods:tables');
  await group.click();
  await expect(group.getByTestId('catalog-group-count')).toHaveText('200+');
  const more = node(page, 'demo:ods:tables:load-more');
  await expect(more).toContainText('加载更多...');
  await more.click();
  await expect(group.getByTestId('catalog-group-count')).toHaveText('240');
  await expect(more).toHaveCount(0);
  await expect(page.locator('[data-node-type="table"][data-node-id^="demo:ods:"]')).toHaveCount(240);

  await node(page, 'demo:default').click();
  await node(page, 'demo:default:tables').click();
  const events = node(page, 'demo:default:table:events');
  await events.click();
  await expect(events).toHaveAttribute('data-expanded', 'true');
  await expect(node(page, 'demo:default:table:events:column:event_id')).toContainText('BIGINT');
  const partitions = node(page, 'demo:default:table:events:partitions');
  await partitions.click();
  await expect(node(page, 'demo:default:table:events:partition:ds')).toHaveAttribute(
    'data-node-type',
    'partition-column',
  );
  // A table whose columns are loaded folds on the next click instead of loading again.
  await events.click();
  await expect(events).toHaveAttribute('data-expanded', 'false');
  await expect(node(page, 'demo:default:table:events:column:event_id')).toHaveCount(0);
});

sampleTest('generate SELECT and open the table details', async ({ page }) => {
  await openWorkbench(page);
  await page.getByTestId('sidebar-nav-catalog').click();
  await node(page, 'demo:default').click();
  await node(page, 'demo:default:tables').click();

  // Without an active SQL file the statement goes into a new file named by the table.
  const customers = node(page, 'demo:default:table:customers');
  await customers.hover();
  await customers.getByTestId('catalog-generate-select').click();
  const editor = page.getByTestId('sql-editor');
  await expect(page.getByTestId('workbench-tab')).toHaveCount(1);
  await expect(page.getByTestId('workbench-tab').first()).toContainText('demo.default.customers.sql');
  await expect(editor).toContainText('SELECT *');
  await expect(editor).toContainText('FROM demo.default.customers');

  // With the columns loaded, the next one lists them and goes into the active file.
  const orders = node(page, 'demo:default:table:orders');
  await orders.click();
  await expect(node(page, 'demo:default:table:orders:column:order_id')).toBeVisible();
  await orders.hover();
  await orders.getByTestId('catalog-generate-select').click();
  await expect(page.getByTestId('toast').last()).toContainText('已插入 demo.default.orders 查询');
  await expect(editor).toContainText('SELECT order_id,');
  await expect(editor).toContainText('FROM demo.default.orders');
  await page.getByTestId('workbench-tab').first().getByTestId('tab-close').click();

  await orders.dblclick();
  const tabs = page.getByTestId('workbench-tab');
  await expect(tabs).toHaveCount(1);
  await expect(tabs.first()).toContainText('default.orders');
  await orders.hover();
  await orders.getByTestId('catalog-view-details').click();
  await expect(tabs).toHaveCount(1);
});

sampleTest('add a local connection with the dialog, then disconnect and remove', async ({ page }) => {
  await openWorkbench(page);
  await expect(items(page)).toHaveCount(1);
  await page.getByTestId('sidebar-add-connection').click();
  const dialog = page.getByTestId('connection-dialog');
  await expect(dialog).toContainText('新建 Korvane 连接');
  const selector = page.getByTestId('connection-region-selector');
  await expect(selector).toHaveText(/华北 1/);
  await expect(page.getByTestId('connection-test-button')).toBeDisabled();
  await expect(page.getByTestId('connection-save-button')).toBeDisabled();

  await selector.click();
  await expect(page.locator('[data-testid^="connection-region-option-"]')).toHaveCount(25);
  await expect(page.getByTestId('connection-region-option-custom')).toContainText('(输入自定义URL)');
  await page.getByTestId('connection-region-option-custom').click();
  await expect(selector).toHaveText(/自定义 Endpoint/);
  await page.getByTestId('connection-endpoint-input').fill('local://sales');
  await page.getByTestId('connection-project-input').fill('sales');
  await page.getByTestId('connection-access-key-id-input').fill('AK-e2e');
  await page.getByTestId('connection-access-key-secret-input').fill('sk-e2e');
  await page.getByTestId('connection-test-button').click();
  await expect(page.getByTestId('connection-result')).toHaveClass(/success/);
  // The name is only needed to save.
  await expect(page.getByTestId('connection-save-button')).toBeDisabled();
  await page.getByTestId('connection-name-input').fill('Sales');
  await page.getByTestId('connection-save-button').click();
  await expect(dialog).toBeHidden();

  await expect(items(page)).toHaveCount(2);
  const sales = items(page).filter({ hasText: 'Sales' });
  await expect(sales.locator('.conn-dot')).toHaveClass(/ connected/);
  await page.getByTestId('sidebar-nav-catalog').click();
  await expect(page.locator('.cat-project')).toHaveCount(2);
  await expect(node(page, 'sales:default')).toBeVisible();
  // A project row makes its connection the current context.
  const rows = page.locator('.cat-project-row');
  await rows.filter({ hasText: 'sales' }).click();
  await expect(page.getByTestId('status-bar')).toContainText('Sales·sales');
  await expect(rows.filter({ hasText: 'sales' })).toHaveAttribute('data-current', 'true');
  await rows.filter({ hasText: 'demo' }).click();
  await expect(page.getByTestId('status-bar')).toContainText('·demo');
  // A refresh reloads that tree, so what was opened in it is closed again.
  await node(page, 'demo:default').click();
  await expect(node(page, 'demo:default')).toHaveAttribute('data-expanded', 'true');
  await page.locator('[data-testid^="catalog-refresh-"]').first().click();
  await expect(node(page, 'demo:default')).toHaveAttribute('data-expanded', 'false');
  await page.getByTestId('sidebar-nav-connections').click();

  // Disconnect the current (sample) connection: the context and its catalog go.
  const sample = items(page).filter({ hasNotText: 'Sales' });
  await (await itemButton(sample, 'toggle')).click();
  await expect(sample.locator('.conn-dot')).toHaveClass(/disconnected/);
  await expect(page.getByTestId('status-bar')).toContainText('未连接');
  await expect(page.getByTestId('title-bar')).toContainText('未连接');

  await (await itemButton(sales, 'delete')).click();
  await expect(items(page)).toHaveCount(1);
  await page.getByTestId('sidebar-nav-catalog').click();
  await expect(page.getByTestId('catalog-empty')).toBeVisible();
  await page.getByTestId('sidebar-nav-connections').click();
  await (await itemButton(sample, 'delete')).click();
  await expect(page.getByTestId('sidebar-add-connection-empty')).toBeVisible();
  await expect(page.getByTestId('empty-state-add-connection')).toBeVisible();
});

sampleTest('a failed test and a failed save keep the dialog open with its fields', async ({ page }) => {
  await openWorkbench(page);
  await page.getByTestId('sidebar-add-connection').click();
  await page.getByTestId('connection-name-input').fill('Remote');
  // A host outside the published regions: published regions are kept even when unreachable.
  await page.getByTestId('connection-region-selector').click();
  await page.getByTestId('connection-region-option-custom').click();
  await page.getByTestId('connection-endpoint-input').fill('https://warehouse.example.com/api');
  await page.getByTestId('connection-project-input').fill('p');
  await page.getByTestId('connection-access-key-id-input').fill('AK');
  await page.getByTestId('connection-access-key-secret-input').fill('sk');
  await page.getByTestId('connection-test-button').click();
  await expect(page.getByTestId('connection-result')).toHaveClass(/failure/);
  await page.getByTestId('connection-save-button').click();
  await expect(page.getByTestId('connection-result')).toHaveClass(/failure/);
  await expect(page.getByTestId('connection-dialog')).toBeVisible();
  await expect(page.getByTestId('connection-name-input')).toHaveValue('Remote');
  await page.getByTestId('connection-backdrop').click({ position: { x: 5, y: 5 } });
  await expect(page.getByTestId('connection-dialog')).toBeHidden();
  await expect(items(page)).toHaveCount(1);
});

test('without sample data the empty list offers to add a connection', async ({ page }) => {
  await openWorkbench(page);
  await expect(page.getByTestId('connections-empty')).toContainText('暂无连接');
  await page.getByTestId('sidebar-add-connection-empty').click();
  await expect(page.getByTestId('connection-dialog')).toBeVisible();
  await page.getByTestId('connection-close').click();
  await page.getByTestId('sidebar-nav-catalog').click();
  await expect(page.getByTestId('catalog-empty')).toContainText('请先连接数据库');
});
