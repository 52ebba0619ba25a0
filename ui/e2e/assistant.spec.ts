import type { Page } from '@playwright/test';
import { startScriptedModel, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest, test } from './fixtures';
import { openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

test.beforeAll(async () => {
  model = await startScriptedModel();
});

test.afterAll(async () => {
  await model?.stop();
});

const KEY = 'sk-e2e-5b0c7d31aa9e4f12';

async function openPanel(page: Page) {
  await expect(page.getByTestId('title-bar')).toBeVisible();
  await openAssistantPanel(page);
}

async function openAiSettings(page: Page) {
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-ai').click();
  await expect(page.getByTestId('settings-section-ai')).toBeVisible();
}

async function configure(page: Page) {
  await openAiSettings(page);
  await page.getByTestId('settings-ai-api-url').fill(model.baseUrl);
  await page.getByTestId('settings-ai-api-key').fill(KEY);
  await page.getByTestId('settings-ai-model').fill('scripted-model');
  await page.getByTestId('settings-ai-save').click();
  await expect(page.getByTestId('settings-ai-save')).toHaveText(/已保存|Saved/);
  await page.getByTestId('settings-close').click();
}

async function ask(page: Page, text: string) {
  const input = page.getByTestId('ai-input');
  await input.fill(text);
  await input.press('Enter');
}

test('AI settings: configure, test, save, and after a reload the key stays masked', async ({ page }) => {
  await model.setRules([]);
  await page.goto('/');
  await openAiSettings(page);
  const save = page.getByTestId('settings-ai-save');
  await page.getByTestId('settings-ai-api-url').fill(model.baseUrl);
  await page.getByTestId('settings-ai-api-key').fill(KEY);
  await page.getByTestId('settings-ai-model').fill('');
  await expect(save).toBeDisabled();
  await page.getByTestId('settings-ai-model').fill('scripted-model');

  await page.getByTestId('settings-ai-test').click();
  await expect(page.getByTestId('settings-ai-test-result')).toContainText(
    /✓ (API 连接正常|API connection OK)/,
  );
  const probe = (await model.requests()).at(-1);
  expect(probe?.headers.authorization).toBe(`Bearer ${KEY}`);

  await save.click();
  await expect(save).toHaveText(/已保存|Saved/);
  await expect(save).toHaveText(/保存配置|Save Configuration/, { timeout: 5_000 });

  await page.reload();
  await openAiSettings(page);
  await expect(page.getByTestId('settings-ai-api-url')).toHaveValue(model.baseUrl);
  await expect(page.getByTestId('settings-ai-model')).toHaveValue('scripted-model');
  const shownKey = await page.getByTestId('settings-ai-api-key').inputValue();
  expect(shownKey).not.toBe('');
  expect(shownKey).not.toContain(KEY.slice(3));
  const stored = await page.evaluate(() => JSON.stringify(window.localStorage));
  expect(stored).not.toContain(KEY.slice(3));

  // Testing again with the masked key uses the stored one.
  await page.getByTestId('settings-ai-test').click();
  await expect(page.getByTestId('settings-ai-test-result')).toContainText('✓');
  expect((await model.requests()).at(-1)?.headers.authorization).toBe(`Bearer ${KEY}`);

  // A refused save says so and leaves the stored record as it was.
  await page.getByTestId('settings-ai-api-url').fill('ftp://example.com/v1/');
  await save.click();
  await expect(page.getByTestId('settings-ai-save-error')).toContainText('http');
  await page.reload();
  await openAiSettings(page);
  await expect(page.getByTestId('settings-ai-api-url')).toHaveValue(model.baseUrl);
});

test('AI advanced settings clamp on leaving a field, reveal the fixed depth and restore defaults', async ({
  page,
}) => {
  await page.goto('/');
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-ai-advanced').click();
  const context = page.getByTestId('settings-advanced-context-length');
  await expect(context).toHaveValue('120');
  await context.fill('1000');
  await expect(context).toHaveValue('1000'); // typing is free until the field is left
  await context.blur();
  await expect(context).toHaveValue('512');
  await expect(page.getByTestId('settings-fixed-reasoning-depth')).toHaveCount(0);
  await page.getByTestId('settings-reasoning-profile').selectOption('fixed');
  await expect(page.getByTestId('settings-fixed-reasoning-depth')).toHaveValue('MEDIUM');
  await expect(page.getByTestId('settings-reasoning-deep-warning')).toHaveCount(0);
  await page.getByTestId('settings-fixed-reasoning-depth').selectOption('DEEP');
  await expect(page.getByTestId('settings-reasoning-deep-warning')).toBeVisible();
  await page.getByTestId('settings-advanced-save').click();
  await expect(page.getByTestId('settings-advanced-save')).toHaveText(/已保存|Saved/);

  await page.reload();
  await page.getByTestId('titlebar-settings').click();
  await page.getByTestId('settings-tab-ai-advanced').click();
  await expect(page.getByTestId('settings-advanced-context-length')).toHaveValue('512');
  await expect(page.getByTestId('settings-fixed-reasoning-depth')).toHaveValue('DEEP');
  await page.getByTestId('settings-advanced-restore').click();
  await expect(page.getByTestId('settings-advanced-context-length')).toHaveValue('120');
  await expect(page.getByTestId('settings-fixed-reasoning-depth')).toHaveCount(0);
});

test('a chat answer streams into the panel and its SQL goes into the editor', async ({ page }) => {
  await model.setRules([
    {
      match: { lastUser: 'top customers' },
      reply: {
        reasoning: ['thinking about tables'],
        chunks: ['Here is the query:\n\n', '```sql\nSELECT name\n', 'FROM customers;\n```\n', 'Done.'],
        delayMs: 700,
      },
    },
  ]);
  await page.goto('/');
  await configure(page);
  await openPanel(page);
  await ask(page, 'top customers please');

  const answer = page.getByTestId('ai-message-assistant').last();
  // The first piece shows while the model is still answering (the send button stops).
  await expect(answer).toContainText('Here is the query');
  await expect(page.getByTestId('ai-send')).toHaveAttribute('title', /停止生成|Stop generating/);
  await expect(answer).toContainText('Done.');
  await expect(answer).not.toContainText('thinking about tables');
  await expect(page.getByTestId('ai-send')).toHaveAttribute('title', /发送消息|Send message/);

  const sent = (await model.requests()).at(-1)?.body as { messages: { role: string; content: string }[] };
  expect(sent.messages[0]?.role).toBe('system');
  expect(sent.messages.at(-1)).toEqual({ role: 'user', content: 'top customers please' });

  await answer.getByTestId('ai-code-insert').click();
  await expect(page.getByTestId('tab-strip')).toContainText('AI Generated Query', { timeout: 20_000 });
  await expect(page.locator('.monaco-editor').first()).toContainText('FROM customers;', { timeout: 30_000 });
});

test('without AI settings a message gets the configuration hint and the history stays', async ({ page }) => {
  await page.goto('/');
  await openPanel(page);
  await ask(page, 'first question');
  await expect(page.getByTestId('ai-message-assistant')).toHaveCount(1);
  await expect(page.getByTestId('ai-message-assistant')).toContainText(
    /设置 → AI 配置|Settings → AI Configuration/,
  );
  await ask(page, 'second question');
  await expect(page.getByTestId('ai-message-user')).toHaveCount(2);
  await expect(page.getByTestId('ai-message-assistant')).toHaveCount(2);
  await page.waitForTimeout(600); // the chats are written a moment after they change
  await page.reload();
  await openPanel(page);
  await expect(page.getByTestId('ai-message-user')).toHaveText(['first question', 'second question']);
});

sampleTest('Analyze with AI from a result opens the panel and sends ten rows', async ({ page }) => {
  await model.setRules([{ match: { lastUser: '请分析以下查询结果' }, reply: { text: 'Looks fine.' } }]);
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 30_000 });
  await configure(page);
  await openPanel(page);
  await page.getByTestId('ai-close').click();
  const panel = page.getByTestId('ai-panel');
  await expect(panel).toHaveCount(0);

  await page.keyboard.press('Alt+KeyN');
  await page.getByTestId('new-file-name-input').fill('rows');
  await page.getByTestId('new-file-submit').click();
  const editor = page.locator('.monaco-editor textarea').first();
  await expect(page.locator('.monaco-editor').first()).toBeVisible({ timeout: 30_000 });
  await editor.focus();
  await page.keyboard.press('ControlOrMeta+KeyA');
  await page.keyboard.insertText(
    'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 25) SELECT x AS n FROM c',
  );
  await page.keyboard.press('ControlOrMeta+Enter');
  await expect(page.getByTestId('results-finished')).toBeVisible({ timeout: 30_000 });

  await page.getByTestId('results-analyze').click();
  await expect(panel).toBeVisible();
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('Looks fine.');
  const asked = (await model.requests()).at(-1)?.body as { messages: { content: string }[] };
  const question = asked.messages.at(-1)?.content ?? '';
  expect(question).toContain('**结果概要:** 25 行, 列: n(');
  const sample = question.split('**样本数据:**\n')[1] ?? '';
  expect(sample.split('\n')).toEqual(Array.from({ length: 10 }, (_, i) => `n=${i + 1}`));
});

test('quest mode lists, switches and deletes conversations', async ({ page }) => {
  await page.goto('/');
  await page.getByTestId('titlebar-mode-quest').click();
  await expect(page.getByTestId('ai-quest')).toBeVisible({ timeout: 20_000 });
  await page.getByTestId('ai-new-conversation').click();
  await ask(page, 'alpha');
  await expect(page.getByTestId('ai-message-user')).toHaveText(['alpha']);
  await page.getByTestId('ai-new-conversation').click();
  await ask(page, 'beta');
  const items = page.getByTestId('ai-conversation-item');
  await expect(items).toHaveCount(2);
  await expect(page.getByTestId('ai-message-user')).toHaveText(['beta']);

  await items.nth(1).click();
  await expect(page.getByTestId('ai-message-user')).toHaveText(['alpha']);
  await expect(items.nth(1)).toContainText(/2 条消息|2 messages/);

  await items.nth(0).getByTestId('ai-delete-conversation').click();
  await expect(items).toHaveCount(1);
  await expect(page.getByTestId('ai-message-user')).toHaveText(['alpha']);
});
