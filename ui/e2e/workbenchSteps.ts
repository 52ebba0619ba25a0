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
 * Opens the assistant panel unless it is open (the frame's column shows at once, its content a
 * moment later), in agent mode when asked.
 */
export async function openAssistantPanel(page: Page, mode?: 'agent'): Promise<void> {
  if ((await page.getByTestId('ai-side-panel').count()) === 0)
    await page.getByTestId('titlebar-toggle-ai').click();
  await expect(page.getByTestId('ai-panel')).toBeVisible({ timeout: 20_000 });
  if (mode === 'agent') await page.getByTestId('ai-mode-agent').click();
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

/**
 * Creates a Blendrun task from the open task list and chooses `table` in the sample warehouse
 * (organised in schemas, so `default` is chosen first). Answers the task's tab once the table's
 * columns are listed.
 */
export async function newBlendrunTask(page: Page, table: string): Promise<Locator> {
  await page.getByTestId('blendrun-new-task').click();
  const tab = page.getByTestId('blendrun-task-tab');
  await expect(tab).toBeVisible();
  await tab.getByTestId('blendrun-table-chooser').click();
  await expect(tab.getByTestId('blendrun-schema-select')).toHaveValue('default');
  await tab.getByTestId(`blendrun-table-${table}`).click();
  await expect(tab.getByTestId('blendrun-status')).toBeVisible();
  return tab;
}

/**
 * Wires `column` of the task's table through the operator `operatorId` into a new target column
 * named `target`, and waits for both edges. Answers the three nodes in wiring order.
 */
export async function wireThroughOperator(
  tab: Locator,
  wiring: { column: string; operatorId: string; target: string },
): Promise<{ source: Locator; operator: Locator; target: Locator }> {
  const canvas = tab.getByTestId('blendrun-canvas');
  await tab
    .getByTestId(`blendrun-column-${wiring.column}`)
    .dragTo(canvas, { targetPosition: { x: 20, y: 40 } });
  await tab
    .getByTestId(`blendrun-operator-${wiring.operatorId}`)
    .dragTo(canvas, { targetPosition: { x: 300, y: 40 } });
  await tab.getByTestId('blendrun-new-column').dragTo(canvas, { targetPosition: { x: 640, y: 40 } });
  await expect(canvas.getByTestId('blendrun-column-node')).toHaveCount(2);
  await expect(canvas.getByTestId('blendrun-operator-node')).toHaveCount(1);
  await canvas.getByTestId('blendrun-new-column-name').fill(wiring.target);
  const source = canvas.getByTestId('blendrun-column-node').nth(0);
  const operator = canvas.getByTestId('blendrun-operator-node');
  const target = canvas.getByTestId('blendrun-column-node').nth(1);
  await source.locator('.react-flow__handle-right').dragTo(operator.locator('.react-flow__handle-left'));
  await operator.locator('.react-flow__handle-right').dragTo(target.locator('.react-flow__handle-left'));
  await expect(canvas.locator('.react-flow__edge')).toHaveCount(2);
  return { source, operator, target };
}
