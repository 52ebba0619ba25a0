import type { Page } from '@playwright/test';
import { expect, killServer, restartServer, sampleTest } from './fixtures';
import { newBlendrunTask, queryInNewFile, wireThroughOperator } from './workbenchSteps';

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

sampleTest(
  'an image column through the thumbnail operator into a new column, previewed, published and looked at',
  async ({ page }) => {
    // Wiring, a run and a query in one journey: longer than the default on a busy machine.
    sampleTest.setTimeout(180_000);
    await openBlendrun(page);
    const tab = await newBlendrunTask(page, 'media_assets');
    const { operator, target } = await wireThroughOperator(tab, {
      column: 'content',
      operatorId: 'image_thumbnail',
      target: 'thumb',
    });
    const canvas = tab.getByTestId('blendrun-canvas');
    await expect(operator).toContainText('图片缩略图');

    // The new column's name is checked as it is typed.
    const name = canvas.getByTestId('blendrun-new-column-name');
    await name.fill('1thumb');
    await expect(canvas.getByTestId('blendrun-new-column-error')).toBeVisible();
    await name.fill('file_name');
    await expect(canvas.getByTestId('blendrun-new-column-existing')).toBeVisible();
    await name.fill('thumb');
    await expect(canvas.getByTestId('blendrun-new-column-error')).toHaveCount(0);
    await expect(target).toContainText('binary');

    await tab.getByTestId('blendrun-preview-button').click();
    await expect(tab.getByTestId('blendrun-preview-step')).toHaveCount(3);
    const preview = tab.getByTestId('blendrun-preview');
    await expect(preview.locator('.br-sql-function', { hasText: 'image_process_udf' }).first()).toBeVisible();
    await expect(preview).toContainText('ADD COLUMNS (`thumb` BINARY)');

    // The details panel grows by its top edge, up to half the window.
    const details = tab.getByTestId('blendrun-details');
    const before = (await details.boundingBox())!.height;
    const edge = (await tab.getByTestId('blendrun-details-resize').boundingBox())!;
    await page.mouse.move(edge.x + 200, edge.y + edge.height / 2);
    await page.mouse.down();
    await page.mouse.move(edge.x + 200, edge.y - 900, { steps: 5 });
    await page.mouse.up();
    await expect.poll(async () => (await details.boundingBox())!.height).toBeGreaterThan(before);
    expect((await details.boundingBox())!.height).toBeLessThanOrEqual(500);

    // A new column holds no data yet: publishing asks nothing.
    await tab.getByTestId('blendrun-publish').click();
    const steps = tab.getByTestId('blendrun-run-step');
    await expect(steps).toHaveCount(3);
    await expect(tab.locator('[data-testid="blendrun-run-step"][data-status="success"]')).toHaveCount(3, {
      timeout: 30_000,
    });
    await expect(tab.getByTestId('blendrun-status')).toHaveText(/Succeeded|成功/);
    await expect(tab.getByTestId('blendrun-column-thumb')).toBeVisible();

    // The thumbnails are real images the page can decode.
    await queryInNewFile(
      page,
      'thumbs',
      'SELECT asset_id, thumb FROM media_assets WHERE thumb IS NOT NULL ORDER BY asset_id LIMIT 3',
    );
    const row = page.getByTestId('results-grid-row').first();
    await row.getByTestId('binary-preview-button').click();
    const view = page.getByTestId('binary-preview-view');
    await expect(view).toBeVisible();
    await expect
      .poll(() =>
        view
          .getByTestId('image-viewer-image')
          .evaluate((img: HTMLImageElement) => (img.complete ? img.naturalWidth : 0)),
      )
      .toBeGreaterThan(0);
    const size = await view
      .getByTestId('image-viewer-image')
      .evaluate((img: HTMLImageElement) => Math.max(img.naturalWidth, img.naturalHeight));
    expect(size).toBeLessThanOrEqual(128);
  },
);

sampleTest(
  'an edit made while the server is down is kept as a draft and saved once it is back',
  async ({ page, server }) => {
    await openBlendrun(page);
    const tab = await newBlendrunTask(page, 'media_assets');
    await expect(tab.getByTestId('blendrun-column-content')).toBeVisible();

    await killServer(server);
    const canvas = tab.getByTestId('blendrun-canvas');
    await tab
      .getByTestId('blendrun-operator-pdf_extract')
      .dragTo(canvas, { targetPosition: { x: 300, y: 40 } });
    await expect(canvas.getByTestId('blendrun-operator-node')).toHaveCount(1);
    // The autosave fails against the stopped server; the edit lives in the local draft.
    await page.waitForTimeout(3500);
    const taskId = await page.evaluate(() =>
      Object.keys(localStorage)
        .find((k) => k.startsWith('dravik-blendrun-draft-'))
        ?.slice('dravik-blendrun-draft-'.length),
    );
    expect(taskId).toBeTruthy();

    await restartServer(server);
    await page.reload();
    await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
    await page.getByTestId('sidebar-nav-blendrun').click();
    await page.getByTestId('blendrun-task-card').first().click();
    const reopened = page.getByTestId('blendrun-task-tab');
    await expect(reopened.getByTestId('blendrun-canvas').getByTestId('blendrun-operator-node')).toHaveCount(
      1,
    );
    await reopened.getByTestId('blendrun-save').click();
    await expect(page.getByText(/草稿已保存|Draft saved/)).toBeVisible();

    // The server has the pipeline now, and the local draft is gone.
    const stored = await page.request.get(`${server.url}/api/v1/blendrun/tasks/${taskId}`, {
      headers: server.authHeaders,
    });
    const task = (await stored.json()) as { data: { pipeline: { nodes: { type: string }[] } } };
    expect(task.data.pipeline.nodes.filter((n) => n.type === 'operator')).toHaveLength(1);
    expect(
      await page.evaluate((id) => localStorage.getItem(`dravik-blendrun-draft-${id}`), taskId),
    ).toBeNull();
  },
);
