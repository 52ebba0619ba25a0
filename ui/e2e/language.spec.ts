import type { Page } from '@playwright/test';
import { startScriptedModel, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import {
  configureModel,
  newBlendrunTask,
  newSqlFile,
  openDiagnostics,
  runInEditor,
  wireThroughOperator,
  openAssistantPanel,
} from './workbenchSteps';

// Names that stay as they are in both languages.
// "Switch to English" is the same text in both catalogues; key hints are keys.
const PRODUCT_NAMES = new Set([
  'Korvane',
  'Korvane SQL',
  'Studio',
  'Quest',
  'UTF-8',
  'SQL',
  'Catalog',
  'Switch to English',
  '⌘ + Enter',
]);
const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

/**
 * The texts shown in the chrome of the main views (title bar, sidebar, status bar, empty state,
 * results panel), with what users typed or stored left out: names of connections, tables,
 * columns and files, and the editor's text.
 */
async function chromeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const userData = [
      '.cat-name:not([data-group])',
      '.cat-badge',
      '.wb-status-left',
      '[data-testid^="connection-item-"]',
      '[data-testid="titlebar-connection"]',
      '[data-testid="status-file"]',
      '[data-testid="workbench-tab"]',
      '.wb-project-button',
      '.monaco-editor',
      '[data-testid="results-grid"]',
      '[data-testid="backend-status"]',
    ].join(',');
    const roots = [
      '[data-testid="title-bar"]',
      '[data-testid="sidebar"]',
      '[data-testid="status-bar"]',
      '[data-testid="main-area"]',
    ];
    const out: string[] = [];
    for (const selector of roots) {
      const root = document.querySelector(selector);
      if (!root) continue;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent?.trim() ?? '';
        if (!text || node.parentElement?.closest(userData)) continue;
        if ((node.parentElement?.offsetParent ?? null) === null) continue;
        out.push(text);
      }
      for (const el of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
        if (el.closest(userData)) continue;
        for (const attr of ['title', 'placeholder', 'aria-label']) {
          const value = el.getAttribute(attr)?.trim();
          if (value) out.push(value);
        }
      }
    }
    return out;
  });
}

async function mainViews(page: Page, locale: string): Promise<string[]> {
  await page.addInitScript((l) => localStorage.setItem('dravik-locale', l), locale);
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  const texts = await chromeTexts(page);
  await page.getByTestId('sidebar-nav-catalog').click();
  await page.locator('[data-node-id="demo:default"]').click();
  await page.locator('[data-node-id="demo:default:tables"]').click();
  await expect(page.locator('[data-node-id="demo:default:table:customers"]')).toBeVisible();
  texts.push(...(await chromeTexts(page)));
  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill('lang');
  await page.keyboard.press('Enter');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused();
  texts.push(...(await chromeTexts(page)));
  return texts;
}

sampleTest('in English the main views show no Chinese outside user data', async ({ page }) => {
  const texts = await mainViews(page, 'en-US');
  expect(texts.filter((t) => CJK.test(t))).toEqual([]);
});

sampleTest('in Chinese the main views show no English-only labels but product names', async ({ page }) => {
  const texts = await mainViews(page, 'zh-CN');
  const latinOnly = texts.filter((t) => /[A-Za-z]{2}/.test(t) && !CJK.test(t) && !PRODUCT_NAMES.has(t));
  expect(latinOnly).toEqual([]);
});

/**
 * Every visible text and label of the page, dialogs and toasts included, with the catalog tree
 * and the editor's text (user data) left out.
 */
async function pageTexts(page: Page, rootSelector = 'body', extraUserData: string[] = []): Promise<string[]> {
  return page.evaluate(
    ([selector, extra]) => {
      const userData = ['.cat-tree', '.monaco-editor', '[data-testid="status-file"]', ...extra].join(',');
      const out: string[] = [];
      const root = document.querySelector(selector) ?? document.body;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent?.trim() ?? '';
        const parent = node.parentElement;
        if (!text || !parent || parent.closest(userData) || parent.closest('script, style')) continue;
        if (parent.getClientRects().length === 0) continue;
        out.push(text);
      }
      for (const el of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
        if (el.closest(userData) || el.getClientRects().length === 0) continue;
        for (const attr of ['title', 'placeholder', 'aria-label']) {
          const value = el.getAttribute(attr)?.trim();
          if (value) out.push(value);
        }
      }
      return out;
    },
    [rootSelector, extraUserData] as const,
  );
}

sampleTest('the core loop in English shows no Chinese', async ({ page }) => {
  sampleTest.setTimeout(180_000);
  await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  const seen: { step: string; text: string }[] = [];
  const collect = async (step: string) => {
    for (const text of await pageTexts(page)) seen.push({ step, text });
  };
  await collect('start');

  // The connection dialog.
  await page.getByTestId('sidebar-add-connection').click();
  await expect(page.getByTestId('connection-dialog')).toBeVisible();
  await page
    .getByTestId('connection-region-selector')
    .click()
    .catch(() => undefined);
  await collect('connection dialog');
  await page.getByTestId('connection-close').click();

  // The new-file dialog, then a query run from the new file.
  await page.keyboard.press('Alt+KeyN');
  await expect(page.getByTestId('new-file-name-input')).toBeVisible();
  await collect('new-file dialog');
  await page.getByTestId('new-file-name-input').fill('walk');
  await page.keyboard.press('Enter');
  await expect(page.locator('.monaco-editor textarea')).toBeFocused();
  await page.keyboard.type('SELECT 1 AS a, 2.5 AS b;');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('results-grid-row')).toHaveCount(1);
  await expect(page.getByTestId('toast').first()).toBeVisible();
  await collect('run');

  // Every view of the results panel.
  for (const view of ['chart', 'pivot', 'profile', 'json', 'logs', 'logview', 'table']) {
    const button = page.getByTestId(`results-view-${view}`);
    if ((await button.count()) === 0) continue;
    await button.click();
    await page.waitForTimeout(500);
    await collect(`results ${view}`);
  }

  // A row preview.
  const firstRow = page.getByTestId('results-grid-row').first();
  await firstRow.hover();
  await firstRow.getByTestId('results-row-detail').click();
  await page.waitForTimeout(500);
  await collect('row preview');

  // The palette.
  await page.getByTestId('titlebar-command-palette').click();
  await expect(page.getByTestId('command-palette')).toBeVisible();
  await collect('palette');
  await page.keyboard.press('Escape');

  // The health panel.
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-about').click();
  await page.getByTestId('dravik-health-refresh').click();
  await expect(page.getByTestId('dravik-health-check').getByRole('status')).toBeVisible();
  await collect('health panel');

  expect(seen.filter((s) => CJK.test(s.text))).toEqual([]);
});

/** Writes a file of the AI workspace through the page, which carries the access token. */
async function writeWorkspaceFile(page: Page, path: string, content: string): Promise<void> {
  await page.evaluate(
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
}

sampleTest(
  'previews, files, beta settings, charts and the table selector in English show no Chinese',
  async ({ page }) => {
    sampleTest.setTimeout(300_000);
    await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
    await page.goto('/');
    await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
    const seen: { step: string; text: string }[] = [];
    const collect = async (step: string, root?: string) => {
      for (const text of await pageTexts(page, root)) seen.push({ step, text });
    };

    // The explorer, then files of the AI workspace that each show a message.
    await page.getByTestId('sidebar-nav-explorer').click();
    const workspaceRow = (path: string) => page.locator(`[data-testid^="workspace-"][data-path="${path}"]`);
    // The built-in knowledge folder is read-only and carries a lock.
    await workspaceRow('knowledge').click({ timeout: 20_000 });
    await workspaceRow('knowledge').hover();
    await collect('explorer');
    await writeWorkspaceFile(page, 'walk/broken.json', '{"a": ');
    await writeWorkspaceFile(page, 'walk/data.csv', 'id,name\n1,a\n2,b\n');
    await page.getByTestId('workspace-refresh').click();
    await workspaceRow('walk').click();
    await workspaceRow('walk/broken.json').click();
    await expect(page.locator('.fv-warning')).toBeVisible();
    await workspaceRow('walk/broken.json').hover();
    await collect('workspace file with invalid JSON');
    await workspaceRow('walk/data.csv').click();
    await expect(page.getByTestId('workspace-csv')).toBeVisible();
    await collect('workspace CSV');
    await page.getByTestId('workspace-edit').click();
    await page.getByTestId('workspace-editor').fill('id\n');
    await collect('workspace file being edited');
    await page.getByTestId('workspace-cancel').click();

    // BINARY and BLOB cells, their menus and previews.
    await newSqlFile(page, 'media');
    await runInEditor(
      page,
      'SELECT asset_id, file_name, mime_type, file_size, content, content_blob FROM media_assets WHERE asset_id = 1',
    );
    await expect(page.getByTestId('results-finished')).toBeVisible({ timeout: 60_000 });
    const row = page.getByTestId('results-grid-row').first();
    await row.getByTestId('binary-filetype-dropdown').click();
    await expect(page.getByTestId('binary-filetype-menu')).toBeVisible();
    await collect('binary cell and its menu');
    await row.getByTestId('binary-filetype-dropdown').click();
    await row.getByTestId('binary-preview-button').click();
    const binary = page.getByTestId('binary-preview-view');
    await expect(binary.getByTestId('image-viewer-image')).toBeVisible();
    await collect('binary preview');
    await page.getByTestId('binary-preview-mode').selectOption('text');
    await collect('binary preview as text');
    await page.getByTestId('binary-preview-mode').selectOption('hex');
    await expect(page.getByTestId('hex-view-heading')).toBeVisible();
    await collect('binary preview as hex');

    await page.getByTestId('workbench-tab').filter({ hasText: 'media' }).click();
    await row.getByTestId('blob-preview-button').click();
    const blob = page.getByTestId('blob-preview-view');
    await expect(blob.getByTestId('image-viewer-image')).toBeVisible({ timeout: 30_000 });
    await collect('blob preview');
    await page.getByTestId('blob-preview-mode').selectOption('hex');
    await expect(page.getByTestId('hex-view-heading')).toBeVisible();
    await collect('blob preview as hex');

    // The chart builder over the same result.
    await page.getByTestId('workbench-tab').filter({ hasText: 'media' }).click();
    await page.getByTestId('results-view-chart').click();
    await page.waitForTimeout(500);
    await collect('chart configuration');

    // The beta section of the settings, with the WebDAV note of the file browser.
    await page.getByTestId('titlebar-settings').click();
    await page.getByTestId('settings-tab-beta').click();
    await page.getByTestId('beta-toggle-fileBrowser').click();
    await page.getByTestId('beta-toggle-semanticPackage').click();
    await page.getByTestId('beta-toggle-blendRun').click();
    await expect(page.getByTestId('beta-webdav')).toBeVisible();
    await collect('beta settings');
    await page.getByTestId('settings-close').click();

    // The table selector, reached from a new semantic package (whose own texts are not walked here).
    await page.getByTestId('sidebar-nav-semantic-management').click();
    await page.getByTestId('semantic-new-package').click();
    await expect(page.getByTestId('semantic-wizard')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('semantic-wizard-name').fill('Walk');
    await page.getByTestId('semantic-wizard-next').click();
    await page.getByTestId('semantic-wizard-add-tables').click();
    const dialog = page.getByTestId('table-selector-dialog');
    await expect(dialog.getByTestId('table-selector-row').first()).toBeVisible({ timeout: 20_000 });
    await dialog.getByTestId('table-selector-expand').first().click();
    await expect(dialog.getByTestId('table-selector-columns')).toBeVisible();
    await dialog.getByTestId('table-selector-all').click();
    await collect('table selector', '[data-testid="table-selector-dialog"]');
    await dialog.getByTestId('table-selector-search').fill('no such table anywhere');
    await collect('table selector without a match', '[data-testid="table-selector-dialog"]');

    expect(seen.filter((s) => CJK.test(s.text))).toEqual([]);
  },
);

let model: ScriptedModel | undefined;

sampleTest.afterAll(async () => {
  await model?.stop();
});

// What the user and the model wrote, the rows of a result and the package's own names are data.
const RUN_DATA = [
  '[data-testid="ai-message-user"]',
  '[data-testid="agent-result-table"] tbody',
  '[data-testid="ai-input"]',
  '.orrin-list-title',
];

sampleTest('an agent run in English shows no Chinese in the assistant panel', async ({ page }) => {
  sampleTest.setTimeout(240_000);
  model ??= await startScriptedModel();
  // The model speaks English here, so anything Chinese left in the panel is the workbench's own.
  await model.setRules([
    {
      match: { turn: 1 },
      reply: {
        toolCalls: [
          { name: 'plan', arguments: { steps: [{ description: 'Read the orders', tool: 'executeQuery' }] } },
        ],
      },
    },
    {
      match: { turn: 2 },
      reply: {
        toolCalls: [
          {
            name: 'executeQuery',
            arguments: { sql: 'SELECT order_id FROM orders ORDER BY order_id LIMIT 5' },
          },
        ],
      },
    },
    {
      match: { turn: 3 },
      reply: { toolCalls: [{ name: 'finish', arguments: { summary: 'Five orders were read.' } }] },
    },
  ]);
  await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  await configureModel(page, model.baseUrl, 'sk-language-e2e-1234');

  const seen: { step: string; text: string }[] = [];
  const collect = async (step: string) => {
    for (const text of await pageTexts(page, '[data-testid="ai-panel"]', RUN_DATA)) seen.push({ step, text });
  };
  await openAssistantPanel(page, 'agent');
  await expect(page.getByTestId('agent-skill-executeQuery')).toBeVisible();
  await collect('agent mode with its tools');

  await page.getByTestId('ai-input').fill('Read five orders');
  await page.getByTestId('ai-input').press('Enter');
  await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 30_000 });
  await collect('plan waiting for approval');
  await page.getByTestId('agent-plan-approve').click();

  await expect(page.getByTestId('agent-result-table').first()).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('Five orders were read.', {
    timeout: 30_000,
  });
  await expect(page.getByTestId('agent-trace').last()).toContainText('Completed');
  await collect('table and summary');

  // The diagnostics of the run (its task type, among others) open from the trace.
  await openDiagnostics(page.getByTestId('agent-trace').last());
  await expect(page.getByTestId('agent-diagnostic').first()).toBeVisible();
  for (const step of await page.getByTestId('agent-step').all()) await step.click().catch(() => undefined);
  await collect('diagnostics and steps opened');

  await page.getByTestId('ai-history-toggle').click();
  await collect('history');

  expect(seen.filter((s) => CJK.test(s.text))).toEqual([]);
});

sampleTest(
  'a run’s findings with values read in English, and its trace follows a switch of language',
  async ({ page }) => {
    sampleTest.setTimeout(240_000);
    model ??= await startScriptedModel();
    await model.setRules([
      {
        match: { turn: 1 },
        reply: {
          toolCalls: [
            {
              name: 'plan',
              arguments: { steps: [{ description: 'Read the orders', tool: 'executeQuery' }] },
            },
          ],
        },
      },
      // SELECT * without LIMIT on the large orders table: the server warns, with the table's values.
      {
        match: { turn: 2 },
        reply: { toolCalls: [{ name: 'executeQuery', arguments: { sql: 'SELECT * FROM orders' } }] },
      },
      {
        match: { turn: 3 },
        reply: { toolCalls: [{ name: 'finish', arguments: { summary: 'The orders were read.' } }] },
      },
    ]);
    await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
    await page.goto('/');
    await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
    await configureModel(page, model.baseUrl, 'sk-language-e2e-1234');
    await openAssistantPanel(page, 'agent');
    await page.getByTestId('ai-input').fill('Read the orders');
    await page.getByTestId('ai-input').press('Enter');
    await page.getByTestId('agent-plan-approve').click({ timeout: 30_000 });
    const trace = page.getByTestId('agent-trace').last();
    await expect(trace).toContainText('Completed', { timeout: 60_000 });
    await openDiagnostics(trace);
    const diagnostics = trace.getByTestId('agent-diagnostics');
    await expect(diagnostics).toContainText('SELECT * reads every column');
    await expect(diagnostics).toContainText('The query of large table orders');
    const texts = async () =>
      pageTexts(page, '[data-testid="agent-trace"]', [
        '[data-testid="agent-result-table"] tbody',
        '.agent-sql',
      ]);
    expect((await texts()).filter((t) => CJK.test(t))).toEqual([]);

    // The same trace, still on screen, in Chinese and back in English.
    await page.getByTestId('titlebar-locale-toggle').click();
    await expect(trace).toContainText('查询 orders 表');
    await expect(diagnostics).toContainText('SELECT * 会读取所有列');
    await expect(diagnostics).toContainText('大表 orders');
    await page.getByTestId('titlebar-locale-toggle').click();
    await expect(trace).toContainText('Query of table orders returned');
    expect((await texts()).filter((t) => CJK.test(t))).toEqual([]);
  },
);

sampleTest('a semantic compile error reads in the language in use', async ({ page }) => {
  sampleTest.setTimeout(180_000);
  await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  const connections = (await (await page.request.get('/api/v1/connections')).json()) as {
    data: { id: string; project: string }[];
  };
  const { id, project } = connections.data[0]!;
  const created = await page.request.post('/api/v1/semantic/domains', {
    data: { domain: 'lang_broken', name: 'Broken metric', connectionId: id, project },
  });
  expect(created.ok()).toBe(true);
  const added = await page.request.post('/api/v1/semantic/domains/lang_broken/metrics', {
    data: { id: 'gmv_x', name: 'gmv_x', table: 'orders', expression: 'SUM(no_such_column)' },
  });
  expect(added.ok()).toBe(true);

  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-beta').click();
  await page.getByTestId('beta-toggle-semanticPackage').click();
  await page.getByTestId('settings-close').click();
  await page.getByTestId('sidebar-nav-semantic-management').click();
  await page.getByTestId('semantic-domain-lang_broken').locator('button').first().click();
  await expect(page.getByTestId('semantic-view')).toBeVisible({ timeout: 20_000 });
  await page.getByTestId('semantic-publish').click();
  const message = page.getByTestId('semantic-view-message');
  await expect(message).toContainText('Metric gmv_x: ', { timeout: 60_000 });
  await expect(message).toContainText('no_such_column');

  // The error on screen follows the switch; the engine's own message stays as the engine wrote it.
  await page.getByTestId('titlebar-locale-toggle').click();
  await expect(message).toContainText('指标 gmv_x 计算失败：');
  await page.getByTestId('titlebar-locale-toggle').click();
  await expect(message).toContainText('Metric gmv_x: ');
  expect(CJK.test((await message.textContent()) ?? '')).toBe(false);
});

sampleTest(
  'the semantic view of the built-in package and a Blendrun task in English show no Chinese',
  async ({ page }) => {
    sampleTest.setTimeout(240_000);
    await page.setViewportSize({ width: 1900, height: 1000 });
    await page.addInitScript(() => localStorage.setItem('dravik-locale', 'en-US'));
    await page.goto('/');
    await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
    await page.getByTestId('titlebar-settings').click();
    await page.getByTestId('settings-tab-beta').click();
    await page.getByTestId('beta-toggle-semanticPackage').click();
    await page.getByTestId('beta-toggle-blendRun').click();
    await page.getByTestId('settings-close').click();
    const seen: { step: string; text: string }[] = [];
    const collect = async (step: string, root: string, data: string[] = []) => {
      for (const text of await pageTexts(page, root, data)) seen.push({ step, text });
    };

    // The package's names, terms and descriptions are its own data; the graph's kinds, edge labels,
    // presets and legend are the workbench's.
    const packageData = [
      '.sem-node-label',
      '[data-testid="semantic-view-title"]',
      '[data-testid="semantic-domain-system"] .sem-domain-name',
      '[data-testid="semantic-entities"] td',
      '[data-testid="semantic-detail-panel"] dd',
      '[data-testid="semantic-detail-panel"] pre',
    ];
    await page.getByTestId('sidebar-nav-semantic-management').click();
    await expect(page.getByTestId('semantic-package-panel')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('semantic-domain-system').locator('button').first().click();
    await expect(page.getByTestId('semantic-view')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('semantic-graph-tab').click();
    await expect(page.getByTestId('semantic-node-table-orders')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('semantic-preset').selectOption('custom');
    await page.waitForTimeout(1000);
    await collect('semantic graph', '[data-testid="semantic-view"]', packageData);
    await page.getByTestId('semantic-preset').selectOption('overview');
    await page.getByTestId('semantic-node-metric-gmv').click();
    await expect(page.getByTestId('semantic-detail-panel')).toBeVisible();
    await collect('semantic node detail', '[data-testid="semantic-view"]', packageData);

    // The operator library of the settings, every group opened. Operator names, groups,
    // parameters and descriptions are the server's built-in library, named in both languages.
    await page.getByTestId('titlebar-settings').click();
    await page.getByTestId('settings-tab-operators').click();
    const library = page.getByTestId('operator-library-settings');
    await expect(library.getByTestId('operator-card-builtin')).toBeVisible({ timeout: 20_000 });
    for (const group of await library.locator('.br-group').all()) {
      if ((await group.textContent())?.includes('▸')) await group.click();
    }
    await collect('operator library settings', '[data-testid="operator-library-settings"]', ['code']);
    await page.getByTestId('settings-close').click();

    // A Blendrun task wired from a column through an operator into a new column, its parameter
    // form open. The server's step descriptions and SQL are data.
    const operatorData = ['.br-step > div:first-child', '.br-sql', 'pre'];
    await page.getByTestId('sidebar-nav-blendrun').click();
    const tab = await newBlendrunTask(page, 'media_assets');
    const { operator } = await wireThroughOperator(tab, {
      column: 'content',
      operatorId: 'image_thumbnail',
      target: 'thumb',
    });
    await expect(operator).toContainText('Image thumbnail');
    await operator.getByTestId('blendrun-configure-params').click();
    await expect(operator.getByTestId('blendrun-param-max_size')).toBeVisible();
    await collect('blendrun wiring', '[data-testid="blendrun-task-tab"]', operatorData);
    await tab.getByTestId('blendrun-preview-button').click();
    await expect(tab.getByTestId('blendrun-preview-step')).toHaveCount(3);
    await collect('blendrun preview', '[data-testid="blendrun-task-tab"]', operatorData);

    expect(seen.filter((s) => CJK.test(s.text))).toEqual([]);
  },
);
