import type { Page } from '@playwright/test';
import { expect, sampleTest, test } from './fixtures';

async function openWorkbench(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

// A 2×2 PNG, enough for the image preview to decode.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

async function enableFileBrowser(page: Page) {
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-beta').click();
  await page.getByTestId('beta-toggle-fileBrowser').click();
  await page.keyboard.press('Escape');
  await page
    .getByTestId('settings-dialog-shell')
    .waitFor({ state: 'detached' })
    .catch(() => {});
  if (await page.getByTestId('settings-dialog-shell').isVisible()) await page.mouse.click(5, 5);
  await page.getByTestId('sidebar-nav-file-manager').click();
}

sampleTest('a volume from its creation to upload, preview, rename and delete', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openWorkbench(page);
  await enableFileBrowser(page);
  const panel = page.getByTestId('file-manager-panel');
  await expect(panel.getByTestId('file-manager-empty')).toBeVisible();

  await page.getByTestId('file-manager-new-volume-empty').click();
  await page.getByTestId('create-volume-name').fill('9files');
  await page.getByTestId('create-volume-confirm').click();
  await expect(page.getByTestId('create-volume-error')).toBeVisible();
  await page.getByTestId('create-volume-name').fill('My_Files');
  await expect(page.getByTestId('create-volume-name')).toHaveValue('my_files');
  await page.getByTestId('create-volume-name').press('Enter');
  await page.getByTestId('file-manager-root-fs_my_files').click();
  const tab = page.getByTestId('file-browser-tab');
  await expect(tab.getByTestId('fb-empty')).toBeVisible();

  await tab.getByTestId('fb-new-folder').click();
  await page.getByTestId('fb-mkdir-dialog-input').fill('..');
  await page.getByTestId('fb-mkdir-dialog-confirm').click();
  await expect(page.getByTestId('fb-mkdir-dialog-error')).toHaveText(/\.\./);
  await page.getByTestId('fb-mkdir-dialog-input').fill('photos');
  await page.getByTestId('fb-mkdir-dialog-input').press('Enter');
  await tab.getByTestId('fb-entry-photos').dblclick();
  await expect(tab.getByTestId('fb-breadcrumb')).toContainText('photos');

  await tab
    .getByTestId('fb-upload-input')
    .setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
  await expect(tab.getByTestId('fb-entry-dot.png')).toBeVisible();
  await expect(tab.getByTestId('fb-entry-dot.png')).toContainText('image/png');

  await tab.getByTestId('fb-preview-dot.png').click();
  await expect(page.getByRole('img', { name: 'dot.png' })).toBeVisible();
  await expect(page.getByText('检测格式: PNG')).toBeVisible();
  await page.getByText('📁 fs_my_files').click();

  await tab.getByTestId('fb-rename-dot.png').click();
  const rename = page.getByTestId('fb-rename-dialog-input');
  // The stem is selected, so typing keeps the extension.
  await rename.press('Control+a');
  await rename.fill('renamed.png');
  await rename.press('Enter');
  await expect(tab.getByTestId('fb-entry-renamed.png')).toBeVisible();

  await tab.getByTestId('fb-delete-renamed.png').click();
  // The page follows the browser's language (English here); zh-CN reads 确定要删除 "…" 吗？
  await expect(page.getByTestId('confirm-dialog')).toContainText(
    /Delete "renamed.png"\?|确定要删除 "renamed.png" 吗？/,
  );
  await page
    .getByTestId('confirm-dialog')
    .getByRole('button', { name: /^(Delete|删除)$/ })
    .click();
  await expect(tab.getByTestId('fb-empty')).toBeVisible();
  expect(errors).toEqual([]);
});

sampleTest('a folder with more entries than a page loads the rest on demand', async ({ page }) => {
  await openWorkbench(page);
  await expect(page.locator('[data-testid^="connection-item-"]')).toHaveCount(1);
  const connections = (await (await page.request.get('/api/v1/connections')).json()) as {
    data: { id: string; project: string }[];
  };
  const { id, project } = connections.data[0]!;
  const base = { connectionId: id, project };
  await page.request.post('/api/v1/file-browser/create-root', { data: { ...base, storeName: 'many' } });
  for (let i = 0; i < 205; i++) {
    const path = `d${String(i).padStart(3, '0')}`;
    const r = await page.request.post('/api/v1/file-browser/mkdir', {
      data: { ...base, rootId: 'fs_many', path },
    });
    expect(r.ok()).toBe(true);
  }
  await enableFileBrowser(page);
  await page.getByTestId('file-manager-root-fs_many').click();
  const tab = page.getByTestId('file-browser-tab');
  await expect(tab.locator('[data-testid^="fb-entry-"]')).toHaveCount(200);
  await tab.getByTestId('fb-load-more').click();
  await expect(tab.locator('[data-testid^="fb-entry-"]')).toHaveCount(205);
  await expect(tab.getByTestId('fb-load-more')).toHaveCount(0);
});

test('the footprint card counts countries, explains them and filters the list', async ({ page }) => {
  await page.goto('/');
  const regions = ['cn-north-1', 'cn-east-2', 'eu-central-1'];
  for (const [i, code] of regions.entries()) {
    const r = await page.request.post('/api/v1/connections', {
      data: {
        name: `wh-${i}`,
        endpoint: `https://service.${code}.korvane.cloud/api`,
        project: 'analytics',
        accessKeyId: 'id',
        accessKeySecret: 'secret',
      },
    });
    expect(r.ok()).toBe(true);
  }
  await page.reload();
  await page.getByTestId('sidebar-nav-connections').click();
  const card = page.getByTestId('global-footprint-card');
  await expect(card.getByTestId('footprint-header')).toHaveText(
    /(Covering 2 countries · 3 Connections|已覆盖 2 个国家 · 3 连接)/,
  );
  const cn = card.getByTestId('footprint-country-CN');
  await expect(cn).toHaveAttribute('data-state', 'covered');
  await expect(card.getByTestId('footprint-country-FR')).toHaveAttribute('data-state', 'idle');

  await cn.hover({ force: true });
  const tooltip = card.getByTestId('footprint-tooltip');
  await expect(tooltip).toContainText('中国');
  await expect(tooltip).toContainText('华北 1 / 华东 2');
  const box = (await tooltip.boundingBox())!;
  const cardBox = (await card.boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(cardBox.x - 1);
  expect(box.x + box.width).toBeLessThanOrEqual(cardBox.x + cardBox.width + 1);

  await cn.click({ force: true });
  await expect(page.getByTestId('connection-country-filter')).toBeVisible();
  await expect(page.locator('[data-testid^="connection-item-"]')).toHaveCount(2);
  await cn.click({ force: true });
  await expect(page.getByTestId('connection-country-filter')).toHaveCount(0);
  await card.getByTestId('footprint-country-DE').click({ force: true });
  await expect(page.locator('[data-testid^="connection-item-"]')).toHaveCount(1);
  await page.getByTestId('connection-country-filter-clear').click();
  await expect(page.locator('[data-testid^="connection-item-"]')).toHaveCount(3);
});
