import type { Page } from '@playwright/test';
import { expect, sampleTest } from './fixtures';
import { openWorkbench, queryInNewFile } from './workbenchSteps';

async function openImportTab(page: Page) {
  await page.getByTestId('sidebar-nav-import').click();
  await expect(page.getByTestId('import-panel')).toBeVisible();
  await page.getByTestId('import-panel-new').click();
  await expect(page.getByTestId('import-tab')).toBeVisible();
}

const CSV =
  '\uFEFFcity;population;founded\n"Zürich";421878;1218-01-01\nBasel;173863;\n"Bern\nCity";134794;1191-05-01\n';

sampleTest(
  'a CSV goes from preview and generated DDL to a completed task whose rows a query returns',
  async ({ page }) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await openImportTab(page);

    await page
      .getByTestId('import-file-input')
      .setInputFiles({ name: 'cities.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
    await expect(page.getByText('文件上传成功')).toBeVisible();
    const preview = page.getByTestId('import-preview');
    await expect(preview).toContainText('前 4 行');
    await expect(preview.locator('thead th')).toHaveText(['city', 'population', 'founded']);
    await expect(preview.locator('tbody tr')).toHaveCount(3);
    await expect(preview.locator('tbody tr').nth(1).locator('td').nth(2)).toHaveText('NULL');

    // The current context's connection is the target.
    await expect(page.getByTestId('import-target-project')).toHaveValue('demo');
    await page.getByTestId('import-target-table').fill('swiss_cities ');
    await expect(page.getByTestId('import-target-table-hint')).toHaveText('表名可用，可以创建新表');

    await page.getByTestId('import-generate-ddl').click();
    await expect(page.getByText('DDL生成成功').first()).toBeVisible();
    await expect(page.getByTestId('ddl-editor')).toContainText('`population` BIGINT');

    await page.getByTestId('import-submit').click();
    await expect(page.getByText('导入任务已创建')).toBeVisible();
    // The form is cleared for the next file; the task lives on in the panel.
    await expect(page.getByTestId('import-chosen-file')).toHaveCount(0);
    const card = page.getByTestId('import-task-card').first();
    await expect(card).toHaveAttribute('data-status', 'completed', { timeout: 20_000 });
    await expect(card.getByTestId('import-task-status')).toContainText('已完成');

    await card.getByTestId('import-task-log').click();
    await expect(page.getByTestId('import-log-text')).toContainText('Import completed: 3 rows');
    await expect(page.locator('.imp-log-success').last()).toContainText('Import completed');

    await queryInNewFile(
      page,
      'check_import',
      'SELECT city, population FROM swiss_cities ORDER BY population DESC',
    );
    await expect(page.getByTestId('results-row-count')).toHaveText('3 行');
    await expect(page.getByTestId('results-grid')).toContainText('Zürich');
    await expect(page.getByTestId('results-grid')).toContainText('Basel');
    expect(errors).toEqual([]);
  },
);

sampleTest('a refused task shows the server reason, and a deleted task asks first', async ({ page }) => {
  await openWorkbench(page);
  await openImportTab(page);
  await page
    .getByTestId('import-file-input')
    .setInputFiles({ name: 'n.csv', mimeType: 'text/csv', buffer: Buffer.from('n\n1\n2\nx\n') });
  await expect(page.getByText('文件上传成功')).toBeVisible();
  await page.getByTestId('import-target-table').fill('numbers_bad');
  await expect(page.getByTestId('import-target-table-hint')).toHaveText('表名可用，可以创建新表');
  // A DDL for another table is refused before anything runs.
  const editor = page.locator('[data-testid="ddl-editor"] .monaco-editor textarea');
  await expect(page.getByTestId('ddl-editor')).toHaveAttribute('data-ready', 'true', { timeout: 30_000 });
  await editor.focus();
  await page.keyboard.insertText('CREATE TABLE other_table (n BIGINT)');
  await page.getByTestId('import-submit').click();
  await expect(page.getByText(/导入失败: .*not the target table/)).toBeVisible();

  await editor.focus();
  await page.keyboard.press('ControlOrMeta+KeyA');
  await page.keyboard.insertText('CREATE TABLE numbers_bad (n BIGINT)');
  await page.getByTestId('import-submit').click();
  await expect(page.getByText('导入任务已创建')).toBeVisible();
  const card = page.getByTestId('import-task-card').first();
  await expect(card).toHaveAttribute('data-status', 'failed', { timeout: 20_000 });
  await expect(card.getByTestId('import-task-error')).toContainText("Row 3 (line 4), column 'n'");

  await card.getByTestId('import-task-delete').click();
  await expect(page.getByTestId('confirm-dialog')).toBeVisible();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: '删除' }).click();
  await expect(page.getByText('任务已删除')).toBeVisible();
  await expect(page.getByTestId('import-task-card')).toHaveCount(0);
});

// A 2 x 1 PNG (red and blue pixels).
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==',
  'base64',
);

sampleTest('three images become a blob table whose cells preview as images', async ({ page }) => {
  await openWorkbench(page);
  await openImportTab(page);
  await page.getByTestId('import-type-blob').click();
  await expect(page.getByTestId('blob-import-form')).toBeVisible();
  await page
    .getByTestId('blob-file-input')
    .setInputFiles(['a.png', 'b.png', 'c.png'].map((name) => ({ name, mimeType: 'image/png', buffer: PNG })));
  await expect(page.getByTestId('blob-file-row')).toHaveCount(3);
  await expect(page.getByTestId('blob-summary')).toContainText('3');
  await page.getByTestId('blob-create-table-name').fill('pictures');
  await expect(page.getByTestId('blob-create-table-name-hint')).toHaveText('表名可用，可以创建新表');
  await expect(page.getByTestId('blob-ddl-editor')).toContainText('CREATE TABLE pictures', {
    timeout: 30_000,
  });
  await page.getByTestId('blob-import-submit').click();
  await expect(page.getByText('Blob 导入任务已创建')).toBeVisible();
  await expect(page.getByTestId('import-task-card').first()).toHaveAttribute('data-status', 'completed', {
    timeout: 20_000,
  });

  await queryInNewFile(
    page,
    'pictures',
    'SELECT file_name, mime_type, file_size, content FROM pictures ORDER BY file_name',
  );
  await expect(page.getByTestId('results-row-count')).toHaveText('3 行');
  const first = page.getByTestId('results-grid-row').first();
  await expect(first.getByTestId('blob-link')).toContainText('a.png');
  await first.getByTestId('blob-preview-button').click();
  const view = page.getByTestId('blob-preview-view');
  await expect(view).toBeVisible();
  await expect
    .poll(() =>
      view
        .getByTestId('image-viewer-image')
        .evaluate((img: HTMLImageElement) => (img.complete ? img.naturalWidth : 0)),
    )
    .toBe(2);
});
