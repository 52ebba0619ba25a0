import type { Page } from '@playwright/test';
import { expect, sampleTest, test } from './fixtures';

async function openWorkbench(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
}

const editor = (page: Page) => page.getByTestId('sql-editor');
const tabs = (page: Page) => page.getByTestId('workbench-tab');
const toasts = (page: Page) => page.getByTestId('toast');

/** Creates a SQL file through the new-file dialog; it opens in its own tab. */
async function createFileFromDialog(page: Page, name: string) {
  await page.getByTestId('sidebar-nav-explorer').click();
  await page.getByTestId('explorer-new-file').click();
  await page.getByTestId('new-file-name-input').fill(name);
  await page.getByTestId('new-file-submit').click();
  await expect(tabs(page).filter({ hasText: `${name}.sql` })).toHaveAttribute('aria-selected', 'true');
  await expect(editor(page)).toContainText(`--name: ${name}`);
}

/** Replaces the editor's whole text by typing, as a user would. */
async function typeInEditor(page: Page, text: string) {
  await editor(page).locator('.view-lines').click();
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  await page.keyboard.press('Escape');
}

sampleTest('create a file, type with completion, save, reload and find it', async ({ page }) => {
  await openWorkbench(page);
  // Completion offers the tables the catalog has loaded.
  await page.getByTestId('sidebar-nav-catalog').click();
  await page.locator('[data-node-id="demo:default"]').click();
  await page.locator('[data-node-id="demo:default:tables"]').click();
  await expect(page.locator('[data-node-id="demo:default:table:customers"]')).toBeVisible();

  await createFileFromDialog(page, 'report');
  await expect(page.getByTestId('explorer-file').and(page.locator('[data-path="report.sql"]'))).toBeVisible();
  await editor(page).locator('.view-lines').click();
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.press('Delete');
  await page.keyboard.type('SELECT * FROM custo');
  const suggestion = page.locator('.suggest-widget .monaco-list-row', { hasText: 'customers' }).first();
  await expect(suggestion).toBeVisible();
  await page.keyboard.press('Enter');
  await page.keyboard.type(' LIMIT 5;');
  await expect(editor(page)).toContainText('SELECT * FROM customers LIMIT 5;');
  // The status bar follows the caret, which stands after the 32 characters typed.
  await expect(page.getByTestId('status-cursor')).toHaveText('行 1, 列 33');
  await expect(tabs(page).first().getByTestId('tab-modified-dot')).toBeVisible();
  await expect(page.getByTestId('explorer-modified-dot')).toBeVisible();
  // The statement's glyph in the gutter runs it.
  await editor(page).locator('.run-statement-glyph').first().click();
  await expect(toasts(page).filter({ hasText: '查询完成，返回 5 行结果' })).toBeVisible();

  await page.keyboard.press('Alt+KeyS');
  await expect(toasts(page).filter({ hasText: '文件已保存' })).toBeVisible();
  await expect(tabs(page).first().getByTestId('tab-modified-dot')).toHaveCount(0);

  await page.reload();
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  await page.getByTestId('sidebar-nav-explorer').click();
  await page.locator('[data-testid="explorer-file"][data-path="report.sql"]').click();
  await expect(editor(page)).toContainText('SELECT * FROM customers LIMIT 5;');
  await expect(tabs(page).first().getByTestId('tab-modified-dot')).toHaveCount(0);
});

sampleTest(
  'run, see the snapshot, compare and restore it; stop a long query; find the runs in history',
  async ({ page }) => {
    await openWorkbench(page);
    await createFileFromDialog(page, 'runs');
    await typeInEditor(page, 'SELECT 1 AS one;');

    // The key binding runs the whole file; the backend snapshots it first.
    await page.keyboard.press('Control+Enter');
    await expect(toasts(page).filter({ hasText: '查询完成，返回 1 行结果' })).toBeVisible();
    await page.getByTestId('sidebar-nav-version-history').click();
    const rows = page.getByTestId('version-row');
    await expect(rows).toHaveCount(1);
    await expect(rows.first()).toContainText('v1');
    await expect(rows.first()).toContainText('执行前');

    // The title bar's Run does the same with the edited text, and the list follows.
    await editor(page).locator('.view-lines').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type(', 2 AS two');
    await page.keyboard.press('Escape');
    await page.getByTestId('titlebar-run-query').click();
    await expect(rows).toHaveCount(2);

    const v1 = page.locator('[data-testid="version-row"][data-version="1"]');
    await v1.dblclick();
    const diff = page.getByTestId('version-diff');
    await expect(diff).toBeVisible();
    await expect(diff).toContainText('runs.sql');
    await expect(diff.locator('.monaco-diff-editor')).toBeVisible();
    await expect(diff.locator('.modified-in-monaco-diff-editor')).toContainText('2 AS two');
    await page.getByTestId('version-diff-close').click();
    await expect(diff).toBeHidden();

    await v1.getByTestId('version-restore').click();
    await expect(page.getByTestId('confirm-dialog')).toContainText('v1');
    await page.getByTestId('confirm-ok').click();
    await expect(toasts(page).filter({ hasText: '版本已恢复' })).toBeVisible();
    await expect(editor(page)).toContainText('SELECT 1 AS one;');
    await expect(editor(page)).not.toContainText('2 AS two');
    await expect(page.locator('.vh-badge.manual')).toHaveCount(1);
    await expect(tabs(page).first().getByTestId('tab-modified-dot')).toHaveCount(0);

    // A long query is stopped from the title bar.
    await typeInEditor(
      page,
      'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) SELECT count(*) FROM c;',
    );
    await page.getByTestId('titlebar-run-query').click();
    await page.getByTestId('titlebar-run-stop').click();
    await expect(toasts(page).filter({ hasText: '查询已取消' })).toBeVisible();
    await expect(page.getByTestId('titlebar-run-query')).toBeVisible();

    await page.getByTestId('sidebar-nav-history').click();
    const entries = page.getByTestId('query-history-entry');
    await expect(entries.filter({ hasText: 'SELECT 1 AS one, 2 AS two' })).toHaveCount(1);
    await expect(entries.filter({ hasText: 'SELECT 1 AS one' })).toHaveCount(2);
    await expect(page.getByTestId('status-bar')).toContainText(/\d+ 次查询/);
    await entries.filter({ hasText: 'SELECT 1 AS one, 2 AS two' }).click();
    await expect(tabs(page).last()).toHaveAttribute('data-tab-type', 'history-result');
    await expect(tabs(page).last()).toHaveAttribute('aria-selected', 'true');
  },
);

test('unsaved text survives a reload and the file opens from the palette', async ({ page }) => {
  await openWorkbench(page);
  await createFileFromDialog(page, 'draft');
  await typeInEditor(page, 'SELECT 2 AS unsaved;');
  await expect(tabs(page).first().getByTestId('tab-modified-dot')).toBeVisible();

  await page.reload();
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  await expect(tabs(page)).toHaveCount(0);
  await page.keyboard.press('Alt+KeyK');
  await page.getByTestId('command-palette-input').fill('draft');
  await expect(page.getByTestId('command-palette-item-open-file:draft.sql')).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(editor(page)).toContainText('SELECT 2 AS unsaved;');
  await expect(tabs(page).first().getByTestId('tab-modified-dot')).toBeVisible();

  // The stored file still holds what was last saved.
  const stored = await page.evaluate(async () => {
    const response = await fetch('/api/v1/storage/files/content?path=draft.sql');
    return ((await response.json()) as { data: string }).data;
  });
  expect(stored).toContain('--name: draft');
});

test('file information and the AI-workspace viewer', async ({ page }) => {
  await openWorkbench(page);
  const write = (path: string, content: string) =>
    page.evaluate(
      async ([p, c]) => {
        const response = await fetch('/api/workspace/file', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ path: p, content: c }),
        });
        if (!response.ok) throw new Error(await response.text());
      },
      [path, content],
    );
  await write(
    'notes/readme.md',
    '# Notes\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n<script>window.hacked = 1</script>\n',
  );
  await write('notes/data.csv', 'id,name\n1,"Doe, J"\n2\n');
  await write('knowledge/metadata/tables.json', '{"tables":["orders"],"count":1}');

  await createFileFromDialog(page, 'sized');
  const row = page.locator('[data-testid="explorer-file"][data-path="sized.sql"]');
  await row.hover();
  await row.getByTitle('查看信息').click();
  const info = page.getByTestId('file-info-view');
  await expect(info).toContainText('文件信息');
  await expect(page.getByTestId('file-info-kind')).toContainText('SQL 脚本');
  await expect(page.getByTestId('file-info-full-path')).toContainText('/sized.sql');
  await expect(page.getByTestId('file-info-relative-path')).toContainText('sized.sql');
  await expect(page.getByTestId('file-info-size')).toContainText(' B');

  const workspaceRow = (path: string) => page.locator(`[data-testid^="workspace-"][data-path="${path}"]`);
  await page.getByTestId('workspace-refresh').click();
  await workspaceRow('notes').click();
  await workspaceRow('notes/readme.md').click();
  const viewer = page.getByTestId('workspace-file-view');
  await expect(viewer.locator('h1')).toHaveText('Notes');
  await expect(viewer.locator('table td').first()).toHaveText('1');
  expect(await page.evaluate(() => (window as { hacked?: number }).hacked)).toBeUndefined();

  await workspaceRow('notes/data.csv').click();
  await expect(page.getByTestId('workspace-csv')).toContainText('Doe, J');
  await expect(page.getByTestId('workspace-csv')).toContainText('共 2 行数据');

  // Generated knowledge is read-only; other files can be edited and saved.
  await workspaceRow('knowledge').click();
  await workspaceRow('knowledge/metadata').click();
  await workspaceRow('knowledge/metadata/tables.json').click();
  await expect(page.getByTestId('workspace-json')).toContainText('"tables"');
  await expect(page.getByTestId('workspace-edit')).toHaveCount(0);

  await workspaceRow('notes/readme.md').click();
  await page.getByTestId('workspace-edit').click();
  await page.getByTestId('workspace-editor').fill('# Changed\n');
  await expect(page.getByTestId('workspace-file-view')).toContainText('• 已修改');
  await page.getByTestId('workspace-save').click();
  await expect(viewer.locator('h1')).toHaveText('Changed');
});
