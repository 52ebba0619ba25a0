import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';

async function openWorkbench(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

const node = (page: Page, id: string) => page.locator(`[data-node-id="${id}"]`);

async function openTableFromCatalog(page: Page, table: string) {
  await page.getByTestId('sidebar-nav-catalog').click();
  await node(page, 'demo:default').click();
  await node(page, 'demo:default:tables').click();
  await node(page, `demo:default:table:${table}`).dblclick();
  await expect(page.getByTestId('table-detail-view')).toBeVisible();
}

/** Counts the table requests the page makes, by the last path segment. */
function countTableRequests(page: Page): Map<string, number> {
  const counts = new Map<string, number>();
  page.on('request', (request) => {
    const match = /\/api\/v1\/tables\/[^/]+\/(\w+)/.exec(new URL(request.url()).pathname);
    if (match?.[1]) counts.set(match[1], (counts.get(match[1]) ?? 0) + 1);
  });
  return counts;
}

sampleTest('a table from the catalog shows its schema, DDL, preview and permissions', async ({ page }) => {
  const counts = countTableRequests(page);
  await openWorkbench(page);
  await openTableFromCatalog(page, 'events');
  const view = page.getByTestId('table-detail-view');
  await expect(page.getByTestId('table-detail-title')).toHaveText('demo · events');

  // Schema: the eight cards from the real metadata, the column list with the partition badge.
  const info = page.getByTestId('table-detail-info');
  await expect(info).toContainText('events');
  await expect(info).toContainText('MANAGED_TABLE');
  await expect(info).toContainText('90 天');
  await expect(info).toContainText(/\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
  const columns = page.getByTestId('table-detail-columns');
  await expect(columns.locator('tbody tr').last()).toContainText('ds');
  await expect(columns.locator('tbody tr').last()).toContainText('Partition');

  // DDL in the read-only editor, copied whole.
  await page.getByTestId('table-detail-tab-ddl').click();
  const ddl = page.getByTestId('table-detail-ddl-text');
  await expect(ddl).toHaveAttribute('data-ready', 'true');
  await expect(ddl.locator('.view-lines')).toContainText('CREATE TABLE');
  await expect(ddl.locator('.view-lines')).toContainText('PARTITIONED BY');
  await page.getByTestId('table-detail-ddl-copy').click();
  await expect(page.getByTestId('table-detail-ddl-copy')).toHaveText('Copied');
  await expect(page.getByTestId('table-detail-ddl-copy')).toHaveText('Copy', { timeout: 4000 });

  // Back to the schema: answered from the cache, no new request.
  await page.getByTestId('table-detail-tab-schema').click();
  await expect(info).toContainText('events');

  await page.getByTestId('table-detail-tab-preview').click();
  const preview = page.getByTestId('table-detail-preview-table');
  await expect(preview.locator('tbody tr')).toHaveCount(100);
  await expect(preview.locator('thead')).toContainText('event_type (STRING)');

  await page.getByTestId('table-detail-tab-acl').click();
  const acl = page.getByTestId('table-detail-acl-table');
  await expect(acl).toContainText('OWNER');
  await expect(acl.locator('.vw-badge')).toContainText(['Describe', 'Select']);

  expect(Object.fromEntries(counts)).toMatchObject({ metadata: 1, schema: 1, ddl: 1, acl: 1, preview: 1 });

  // A refresh asks again; the preview asks each time it is shown.
  await page.getByTestId('table-detail-acl-refresh').click();
  await expect(acl).toContainText('OWNER');
  await page.getByTestId('table-detail-tab-preview').click();
  await expect(preview.locator('tbody tr')).toHaveCount(100);
  await expect.poll(() => counts.get('acl')).toBe(2);
  await expect.poll(() => counts.get('preview')).toBe(2);
  await expect(view).toBeVisible();
});
