import { expect, type Locator, type Page } from '@playwright/test';

/**
 * Opens the workbench on the sample server and waits until the sample connection is connected
 * (the status bar names its project). Test hooks expose the page's stores to the journeys.
 */
export async function openWorkbench(page: Page, options: { testHooks?: boolean } = {}): Promise<void> {
  if (options.testHooks ?? true) {
    await page.addInitScript(() => window.localStorage.setItem('dravik-test-hooks', '1'));
  }
  await page.goto('/');
  await expect(page.getByTestId('backend-status')).toContainText('1.2.2');
  await expect(page.getByTestId('status-bar')).toContainText('demo');
}

/** Creates a SQL file through the new-file dialog and waits for its editor. */
export async function newSqlFile(page: Page, name: string): Promise<void> {
  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill(name);
  await page.getByTestId('new-file-submit').click();
  // The editor's bundle loads on first use, which can take a while on a busy machine.
  await expect(page.locator('.monaco-editor').first()).toBeVisible({ timeout: 30_000 });
}

/** Replaces the editor's text and runs it with the editor's own key. */
export async function runInEditor(page: Page, sql: string): Promise<void> {
  const editor = page.locator('.monaco-editor textarea').first();
  await editor.focus();
  await page.keyboard.press('ControlOrMeta+KeyA');
  await page.keyboard.insertText(sql);
  await page.keyboard.press('ControlOrMeta+Enter');
}

/** Runs a statement from a new SQL file named `name` and waits for its finished result. */
export async function queryInNewFile(page: Page, name: string, sql: string): Promise<void> {
  await newSqlFile(page, name);
  await runInEditor(page, sql);
  await expect(page.getByTestId('results-finished')).toBeVisible();
}

/** Points the assistant at a model service through the settings dialog, and closes it. */
export async function configureModel(page: Page, baseUrl: string, apiKey: string): Promise<void> {
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-ai').click();
  await page.getByTestId('settings-ai-api-url').fill(baseUrl);
  await page.getByTestId('settings-ai-api-key').fill(apiKey);
  await page.getByTestId('settings-ai-model').fill('scripted-model');
  await page.getByTestId('settings-ai-save').click();
  await expect(page.getByTestId('settings-ai-save')).toHaveText(/已保存|Saved/);
  await page.getByTestId('settings-close').click();
}

/**
 * Opens a run's diagnostics. They also open by themselves when the run's provenance arrives, so
 * a click is only made while they are closed, and made again if that arrival closed them.
 */
export async function openDiagnostics(trace: Locator): Promise<void> {
  const toggle = trace.getByTestId('agent-diagnostics-toggle');
  await expect(async () => {
    if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    await expect(toggle).toHaveAttribute('aria-expanded', 'true', { timeout: 1_000 });
  }).toPass({ timeout: 15_000 });
}
