import type { Page } from '@playwright/test';
import { startScriptedModel, toolTurn, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import { openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

sampleTest.beforeAll(async () => {
  model = await startScriptedModel();
});

sampleTest.afterAll(async () => {
  await model?.stop();
});

const turn = toolTurn;

async function configure(page: Page, url: string) {
  // A whole run with its diagram: longer than a single view's journey.
  sampleTest.slow();
  const saved = await page.request.post(`${url}/api/v1/ai-config`, {
    data: { apiUrl: model.baseUrl, apiKey: 'sk-e2e', model: 'scripted-model' },
  });
  expect(saved.ok()).toBe(true);
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
  await openAssistantPanel(page, 'agent');
}

async function runGoal(page: Page, goal: string, summary: RegExp | string) {
  const input = page.getByTestId('ai-input');
  await input.fill(goal);
  await input.press('Enter');
  await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 30_000 });
  await page.getByTestId('agent-plan-approve').click();
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText(summary, { timeout: 30_000 });
}

sampleTest(
  'a run over the built-in package: its analysis banner, its provenance with the real query, the Mermaid diagram; a new conversation keeps the package',
  async ({ page, server }) => {
    const sql = 'SELECT channel, SUM(amount) AS gmv FROM orders GROUP BY channel';
    // The goal names the GMV playbook's signals: the plan comes from its checks, not the model.
    await model.setRules([
      turn(1, 'executeQuery', { sql }),
      turn(2, 'finish', { summary: 'GMV 的变化主要来自 app 渠道。' }),
    ]);
    await configure(page, server.url);
    await page.getByTestId('semantic-domain-picker-button').click();
    await page.getByTestId('semantic-domain-option-system').click();
    await page.getByTestId('semantic-domain-picker-button').click();
    await expect(page.getByTestId('semantic-domain-picker-button')).toContainText('(1)');
    await runGoal(page, '为什么上个月 GMV 下降了？', 'GMV 的变化主要来自 app 渠道。');

    const banner = page.getByTestId('semantic-analysis-status');
    await expect(banner).toContainText('归因结论已就绪', { timeout: 20_000 });
    await expect(banner).toContainText('GMV 的变化主要来自 app 渠道。');
    await expect(page.getByTestId('semantic-analysis-scenario')).toContainText('场景：');
    await expect(page.getByTestId('semantic-analysis-hypotheses')).toContainText(/已检验假设：[1-9]\d*\/\d+/);

    // The diagnostics open by themselves with the provenance: the run's own query is in it.
    const section = page.getByTestId('provenance-section').last();
    await expect(section).toContainText('分析溯源 · 假设验证链', { timeout: 20_000 });
    await expect(section.getByTestId('provenance-graph')).toBeVisible();
    await expect(section.getByTestId('provenance-node-list')).toContainText(sql);
    await section.getByTestId('provenance-node').first().click();
    await expect(section.getByTestId('provenance-node-panel')).toContainText('为什么上个月 GMV 下降了？');

    await section.getByTestId('provenance-mermaid-toggle').click();
    await expect(section.getByTestId('provenance-mermaid-svg').locator('svg')).toBeVisible({
      timeout: 30_000,
    });
    await expect(section.getByTestId('provenance-mermaid-text')).toContainText('graph TD');

    // "新对话" starts with the package still picked, and the conversation keeps it: leaving it for
    // an older conversation whose packages change, then coming back, brings it back.
    await page.getByTestId('ai-new-conversation').click();
    await expect(page.getByTestId('ai-message-assistant')).toHaveCount(0);
    await expect(page.getByTestId('semantic-domain-picker-button')).toContainText('(1)');
    await page.getByTestId('ai-history-toggle').click();
    await page.getByTestId('ai-history-item').filter({ hasText: '为什么上个月' }).click();
    await expect(page.getByTestId('semantic-analysis-status')).toBeVisible();
    await page.getByTestId('semantic-domain-picker-button').click();
    await page.getByTestId('semantic-domain-option-system').click();
    await page.getByTestId('semantic-domain-picker-button').click();
    await expect(page.getByTestId('semantic-domain-picker-button')).not.toContainText('(1)');
    await page.getByTestId('ai-history-toggle').click();
    await page.getByTestId('ai-history-item').filter({ hasText: '新对话' }).click();
    await expect(page.getByTestId('semantic-domain-picker-button')).toContainText('(1)');
  },
);

sampleTest(
  'texts of the run that try to script the page stay text: in the summary, the provenance and its diagram',
  async ({ page, server }) => {
    const payload = '<img src=x onerror="window.__pwned=1">';
    const goal = `分析订单"]\nclick n0 call alert(1)\nA["${payload} [x](javascript:window.__pwned=1)`;
    const sql = `SELECT status, COUNT(*) AS n FROM orders WHERE status <> '${payload.replace(/"/g, '')}' GROUP BY status`;
    const summary = `订单以 paid 为主。 ${payload} [点我](javascript:window.__pwned=1) ![x](javascript:window.__pwned=1)`;
    await model.setRules([
      turn(1, 'plan', {
        steps: [
          {
            description: `统计订单"]\nclick n1 href "javascript:window.__pwned=1"\n${payload}`,
            tool: 'executeQuery',
          },
        ],
      }),
      turn(2, 'executeQuery', { sql }),
      turn(3, 'finish', { summary }),
    ]);
    await configure(page, server.url);
    await runGoal(page, goal, '订单以 paid 为主。');

    const section = page.getByTestId('provenance-section').last();
    await expect(section.getByTestId('provenance-node-list')).toContainText("status <> '<img src=x", {
      timeout: 20_000,
    });
    await expect(section.getByTestId('provenance-node-list')).toContainText('click n0 call alert(1)');
    await section.getByTestId('provenance-mermaid-toggle').click();
    const svg = section.getByTestId('provenance-mermaid-svg').locator('svg');
    await expect(svg).toBeVisible({ timeout: 30_000 });
    // The texts are in the diagram as text (Mermaid may break a label over several lines).
    expect(((await svg.textContent()) ?? '').replace(/\s+/g, '')).toContain('<imgsrc=x');
    await svg.locator('g.node').first().click();

    const found = await page.evaluate(() => {
      const all = [...document.querySelectorAll('*')];
      const scripted = all.filter((el) =>
        [...el.attributes].some(
          (a) =>
            /^on/i.test(a.name) || (/(^|:)href$|^src$/i.test(a.name) && /^\s*javascript:/i.test(a.value)),
        ),
      );
      return {
        pwned: (window as unknown as Record<string, unknown>).__pwned,
        scripted: scripted.map((el) => el.outerHTML.slice(0, 120)),
      };
    });
    expect(found.pwned).toBeUndefined();
    expect(found.scripted).toEqual([]);
    await expect(page.locator('img[onerror]')).toHaveCount(0);
  },
);
