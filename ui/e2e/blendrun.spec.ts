import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';

async function openBlendrun(page: Page) {
  await page.setViewportSize({ width: 1900, height: 1000 });
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-beta').click();
  await page.getByTestId('beta-toggle-blendRun').click();
  await page.getByTestId('settings-tab-operators').click();
  await expect(page.getByTestId('operator-card-builtin')).toContainText('图片处理 (3)');
  await page.getByTestId('settings-dialog').click({ position: { x: 5, y: 5 } });
  await page.getByTestId('sidebar-nav-blendrun').click();
}

sampleTest('an image column through the thumbnail operator, previewed and published', async ({ page }) => {
  await openBlendrun(page);
  await page.getByTestId('blendrun-new-task').click();
  const tab = page.getByTestId('blendrun-task-tab');
  await expect(tab).toBeVisible();
  await tab.getByTestId('blendrun-table-chooser').click();
  await tab.getByTestId('blendrun-table-media_assets').click();
  const canvas = tab.getByTestId('blendrun-canvas');
  await tab.getByTestId('blendrun-column-content').dragTo(canvas, { targetPosition: { x: 20, y: 40 } });
  await tab
    .getByTestId('blendrun-operator-image_thumbnail')
    .dragTo(canvas, { targetPosition: { x: 300, y: 40 } });
  await tab.getByTestId('blendrun-column-content').dragTo(canvas, { targetPosition: { x: 640, y: 40 } });
  await expect(canvas.getByTestId('blendrun-column-node')).toHaveCount(2);
  await expect(canvas.getByTestId('blendrun-operator-node')).toHaveCount(1);

  const source = canvas.getByTestId('blendrun-column-node').nth(0);
  const op = canvas.getByTestId('blendrun-operator-node');
  const target = canvas.getByTestId('blendrun-column-node').nth(1);
  await source.locator('.react-flow__handle-right').dragTo(op.locator('.react-flow__handle-left'));
  await op.locator('.react-flow__handle-right').dragTo(target.locator('.react-flow__handle-left'));
  await expect(canvas.locator('.react-flow__edge')).toHaveCount(2);

  await tab.getByTestId('blendrun-preview-button').click();
  await expect(tab.getByTestId('blendrun-preview-step')).toHaveCount(3);
  await expect(tab.getByTestId('blendrun-preview')).toContainText('image_process_udf');

  // The target holds data already: publishing asks first.
  await tab.getByTestId('blendrun-publish').click();
  await page.getByTestId('confirm-ok').click();
  const steps = tab.getByTestId('blendrun-run-step');
  await expect(steps).toHaveCount(3);
  await expect(tab.locator('[data-testid="blendrun-run-step"][data-status="success"]')).toHaveCount(3, {
    timeout: 30_000,
  });
  await expect(tab.getByTestId('blendrun-status')).toHaveText(/Succeeded|成功/);
});

sampleTest(
  'an edit whose saves cannot reach the server comes back from the local draft',
  async ({ page }) => {
    await openBlendrun(page);
    await page.getByTestId('blendrun-new-task').click();
    const tab = page.getByTestId('blendrun-task-tab');
    await tab.getByTestId('blendrun-table-chooser').click();
    await tab.getByTestId('blendrun-table-media_assets').click();
    await expect(tab.getByTestId('blendrun-column-content')).toBeVisible();
    // From here on no save reaches the server, as when it has stopped.
    await page.route('**/api/v1/blendrun/tasks/*', (route) =>
      route.request().method() === 'PUT' ? route.abort() : route.continue(),
    );
    const canvas = tab.getByTestId('blendrun-canvas');
    await tab
      .getByTestId('blendrun-operator-pdf_extract')
      .dragTo(canvas, { targetPosition: { x: 300, y: 40 } });
    await expect(canvas.getByTestId('blendrun-operator-node')).toHaveCount(1);
    await page.waitForTimeout(3500);
    await page.reload();
    await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
    await page.getByTestId('sidebar-nav-blendrun').click();
    await page.getByTestId('blendrun-task-card').first().click();
    await expect(
      page
        .getByTestId('blendrun-task-tab')
        .getByTestId('blendrun-canvas')
        .getByTestId('blendrun-operator-node'),
    ).toHaveCount(1);
  },
);
