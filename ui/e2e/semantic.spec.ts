import type { Page } from '@playwright/test';
import { startScriptedModel, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import { openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

sampleTest.beforeAll(async () => {
  model = await startScriptedModel();
});

sampleTest.afterAll(async () => {
  await model?.stop();
});

async function openPackages(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('title-bar')).toBeVisible();
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-beta').click();
  await page.getByTestId('beta-toggle-semanticPackage').click();
  await page.getByTestId('settings-close').click();
  await page.getByTestId('sidebar-nav-semantic-management').click();
  await expect(page.getByTestId('semantic-package-panel')).toBeVisible({ timeout: 20_000 });
}

sampleTest('the built-in package in every layout, then as Mermaid with an SVG download', async ({ page }) => {
  await openPackages(page);
  const system = page.getByTestId('semantic-domain-system');
  await expect(system).toBeVisible();
  // Built-in packages cannot be deleted or edited.
  await expect(page.getByTestId('semantic-delete-system')).toHaveCount(0);
  await system.locator('button').first().click();
  await expect(page.getByTestId('semantic-view')).toBeVisible({ timeout: 20_000 });
  await expect(page.getByTestId('semantic-edit')).toHaveCount(0);
  await expect(page.getByTestId('semantic-entities')).toContainText('customers');

  await page.getByTestId('semantic-graph-tab').click();
  const canvas = page.getByTestId('semantic-canvas');
  await expect(canvas).toHaveAttribute('data-layout', 'structured', { timeout: 20_000 });
  await expect(page.getByTestId('semantic-node-table-orders')).toBeVisible();

  for (const mode of ['flow', 'force', 'structured'] as const) {
    await page.getByTestId('semantic-layout').selectOption(mode);
    await expect(canvas).toHaveAttribute('data-layout', mode, { timeout: 20_000 });
    await expect(page.getByTestId('semantic-node-metric-gmv')).toBeVisible();
  }
  // Focus without a selection draws the structured layout and says so; a selection centres it.
  await page.getByTestId('semantic-layout').selectOption('focus');
  await expect(page.getByTestId('semantic-layout-actual')).toBeVisible();
  await expect(canvas).toHaveAttribute('data-layout', 'structured');
  await page.getByTestId('semantic-node-metric-gmv').click();
  await expect(page.getByTestId('semantic-detail-panel')).toContainText('SUM(amount)');
  await expect(canvas).toHaveAttribute('data-layout', 'focus', { timeout: 20_000 });

  await page.getByTestId('semantic-minimap-toggle').click();
  await expect(page.locator('.react-flow__minimap')).toBeVisible();

  // The overview holds more than 30 nodes: the data model is small enough to render.
  await page.getByTestId('semantic-preset').selectOption('data-model');
  await page.getByTestId('semantic-view-mode').selectOption('mermaid');
  await expect(page.getByTestId('semantic-mermaid-svg').locator('svg')).toBeVisible({ timeout: 30_000 });
  const download = page.waitForEvent('download');
  await page.getByTestId('semantic-svg-download').click();
  expect((await download).suggestedFilename()).toBe('semantic-graph.svg');
});

sampleTest(
  'the wizard drafts orders and customers, enhances them with the model and publishes',
  async ({ page, server }) => {
    sampleTest.slow();
    await model.setRules([
      {
        match: { lastUser: 'Part: terms' },
        reply: { text: JSON.stringify({ items: [{ id: 'term_table_orders', description: '订单明细' }] }) },
      },
      { reply: { text: 'no JSON here' } },
    ]);
    const saved = await page.request.post(`${server.url}/api/v1/ai-config`, {
      data: { apiUrl: model.baseUrl, apiKey: 'sk-e2e', model: 'scripted-model' },
    });
    expect(saved.ok()).toBe(true);

    await openPackages(page);
    await page.getByTestId('semantic-new-package').click();
    await expect(page.getByTestId('semantic-wizard')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('semantic-wizard-name').fill('Shop Orders 2024');
    await expect(page.getByTestId('semantic-wizard-domain')).toHaveValue('shop_orders_2024');
    await page.getByTestId('semantic-wizard-next').click();

    await page.getByTestId('semantic-wizard-add-tables').click();
    const dialog = page.getByTestId('table-selector-dialog');
    await expect(dialog).toBeVisible();
    for (const table of ['orders', 'customers'])
      await dialog
        .locator(`[data-testid="table-selector-row"][data-table="${table}"] input[type="checkbox"]`)
        .check();
    await page.getByTestId('table-selector-confirm').click();
    await page.getByTestId('semantic-wizard-next').click();

    await page.getByTestId('semantic-wizard-generate').click();
    await expect(page.getByTestId('semantic-wizard-preview')).toBeVisible({ timeout: 60_000 });
    // The server's log lines arrive as codes and read in the page's language.
    await expect(page.getByTestId('semantic-generation-log')).toContainText(
      /已读取 2\/2 个表的元数据|Read the metadata of 2 of 2 table\(s\)/,
    );
    await page.getByTestId('semantic-wizard-next').click();

    await page.getByTestId('semantic-wizard-enhance').click();
    await expect(page.getByTestId('semantic-wizard-to-publish')).toBeVisible({ timeout: 60_000 });
    await expect(page.getByTestId('semantic-scope-mark-terms')).toHaveText('✓');
    await expect(page.getByTestId('semantic-scope-mark-metrics')).toHaveText('⚠');
    await page.getByTestId('semantic-wizard-to-publish').click();

    await page.getByTestId('semantic-wizard-publish').click();
    await expect(page.getByTestId('semantic-publish-result')).toContainText(/发布成功|Published/, {
      timeout: 60_000,
    });
    await page.getByTestId('semantic-wizard-finish').click();
    await expect(page.getByTestId('semantic-view-title')).toHaveText('Shop Orders 2024', { timeout: 20_000 });
    await expect(page.getByTestId('semantic-domain-shop_orders_2024')).toBeVisible();
    await expect(page.getByTestId('semantic-terms')).toContainText('订单明细');

    // One row enhanced on its own: the model sees that row alone, and only that row changes.
    await model.setRules([
      {
        match: { lastUser: 'Part: terms' },
        reply: {
          text: JSON.stringify({ items: [{ id: 'term_table_orders', description: '每行一个订单' }] }),
        },
      },
    ]);
    const before = (await model.requests()).length;
    await page.getByTestId('semantic-terms-enhance-item-term_table_orders').click();
    // The merged row waits in edit mode to be saved: its values are in the inputs.
    await expect
      .poll(
        () =>
          page
            .getByTestId('semantic-terms')
            .locator('input')
            .evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value)),
        { timeout: 30_000 },
      )
      .toContain('每行一个订单');
    await expect(page.getByTestId('semantic-save')).toBeVisible();
    const asked = (await model.requests()).slice(before);
    expect(asked).toHaveLength(1);
    const userText = JSON.stringify(asked[0]?.body);
    expect(userText).toContain('term_table_orders');
    expect(userText).not.toContain('term_table_customers');
  },
);

sampleTest(
  'the agent panel runs with the built-in package: picked, a suggested prompt, the run reads it',
  async ({ page, server }) => {
    const saved = await page.request.post(`${server.url}/api/v1/ai-config`, {
      data: { apiUrl: model.baseUrl, apiKey: 'sk-e2e', model: 'scripted-model' },
    });
    expect(saved.ok()).toBe(true);
    // The suggested prompt names the GMV playbook's signals: the plan comes from its checks, so
    // the model's first turn is already the execution.
    await model.setRules([
      {
        match: { turn: 1 },
        reply: {
          toolCalls: [
            {
              name: 'executeQuery',
              arguments: { sql: 'SELECT channel, SUM(amount) AS gmv FROM orders GROUP BY channel' },
            },
          ],
        },
      },
      {
        match: { turn: 2 },
        reply: { toolCalls: [{ name: 'finish', arguments: { summary: 'GMV 按渠道拆分完毕。' } }] },
      },
    ]);
    await page.goto('/');
    await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 30_000 });
    await openAssistantPanel(page, 'agent');

    await page.getByTestId('semantic-domain-picker-button').click();
    await page.getByTestId('semantic-domain-option-system').click();
    await expect(page.getByTestId('semantic-domain-picker-button')).toContainText('(1)');
    await page.getByTestId('semantic-domain-picker-button').click();
    const prompt = page.getByTestId('semantic-prompt').first();
    await expect(prompt).toBeVisible({ timeout: 20_000 });
    const text = (await prompt.textContent()) ?? '';
    expect(text).toContain('GMV');
    await prompt.click();
    await expect(page.getByTestId('ai-input')).toHaveValue(text);
    await page.getByTestId('ai-input').press('Enter');

    await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 30_000 });
    await page.getByTestId('agent-plan-approve').click();
    await expect(page.getByTestId('ai-message-assistant').last()).toContainText('GMV 按渠道拆分完毕。', {
      timeout: 30_000,
    });

    // The model was given the package with the goal: its metric definitions came first.
    const requests = await model.requests();
    const planning = requests.find((r) => JSON.stringify(r.body).includes(text));
    expect(planning).toBeDefined();
    const system = (planning?.body as { messages: { content: string }[] }).messages[0]?.content ?? '';
    expect(system).toContain('gmv = SUM(amount)');
    expect(system).toContain('GMV by channel');
    // The session records the package and the analysis it led to.
    const sessions = await page.request.get(`${server.url}/api/agent/sessions`);
    const list = ((await sessions.json()) as { sessions: { id: string; title: string }[] }).sessions;
    const session = list.find((s) => text.startsWith(s.title.replace(/\.\.\.$/, '')));
    expect(session).toBeDefined();
    const detail = (await (
      await page.request.get(`${server.url}/api/agent/sessions/${session?.id}`)
    ).json()) as {
      selectedDomains: string[];
      executionView: { semanticPath: string; conclusionReady: boolean };
    };
    expect(detail.selectedDomains).toEqual(['system']);
    expect(detail.executionView.semanticPath).toBe('semantic_agent_path');
    expect(detail.executionView.conclusionReady).toBe(true);
  },
);
