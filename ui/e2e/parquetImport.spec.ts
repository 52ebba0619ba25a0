import { readFile } from 'node:fs/promises';
import { expect, sampleTest } from './fixtures';
import { newSqlFile, openWorkbench, runInEditor } from './workbenchSteps';

sampleTest(
  'a result exported as Parquet imports back into a new table with the same rows',
  async ({ page }) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await openWorkbench(page);
    await newSqlFile(page, 'parquet_round_trip');
    await runInEditor(
      page,
      `SELECT 1 AS id, '苏州' AS city, 2.5 AS score UNION ALL SELECT 2, NULL, -7.25 UNION ALL SELECT 3, 'Oslo', 0`,
    );
    await expect(page.getByTestId('results-row-count')).toHaveText('3 行');
    await page.getByTestId('results-export').click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByTestId('results-export-parquet').click(),
    ]);
    const bytes = await readFile((await download.path())!);
    expect(bytes.subarray(0, 4).toString('latin1')).toBe('PAR1');

    await page.getByTestId('sidebar-nav-import').click();
    await page.getByTestId('import-panel-new').click();
    await expect(page.getByTestId('import-tab')).toBeVisible();
    await page.getByTestId('import-file-input').setInputFiles({
      name: download.suggestedFilename(),
      mimeType: 'application/octet-stream',
      buffer: bytes,
    });
    await expect(page.getByText('文件上传成功')).toBeVisible();
    const preview = page.getByTestId('import-preview');
    await expect(preview).toContainText('前 4 行');
    await expect(preview.locator('thead th')).toHaveText(['id', 'city', 'score']);
    await expect(preview.locator('tbody tr').nth(0).locator('td')).toHaveText(['1', '苏州', '2.5']);
    await expect(preview.locator('tbody tr').nth(1).locator('td').nth(1)).toHaveText('NULL');

    await page.getByTestId('import-target-table').fill('cities_from_parquet');
    await expect(page.getByTestId('import-target-table-hint')).toHaveText('表名可用，可以创建新表');
    await page.getByTestId('import-generate-ddl').click();
    await expect(page.getByText('DDL生成成功').first()).toBeVisible();
    // Without a configured model the server's own inference answered, and the wizard says so.
    await expect(page.getByText('未配置 AI 模型，已根据样本推断列类型')).toBeVisible();
    await expect(page.getByTestId('ddl-editor')).toContainText('`score` DOUBLE');

    await page.getByTestId('import-submit').click();
    await expect(page.getByText('导入任务已创建')).toBeVisible();
    const card = page.getByTestId('import-task-card').first();
    await expect(card).toHaveAttribute('data-status', 'completed', { timeout: 20_000 });

    await newSqlFile(page, 'check_parquet');
    await runInEditor(page, 'SELECT id, city, score FROM cities_from_parquet ORDER BY id');
    await expect(page.getByTestId('results-row-count')).toHaveText('3 行');
    const grid = page.getByTestId('results-grid');
    await expect(grid).toContainText('苏州');
    await expect(grid).toContainText('Oslo');
    await expect(grid).toContainText('-7.25');
    expect(errors).toEqual([]);
  },
);
