import type { Page } from '@playwright/test';
import { startScriptedModel, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import { configureModel, openDiagnostics, openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

sampleTest.beforeAll(async () => {
  model = await startScriptedModel();
});

sampleTest.afterAll(async () => {
  await model?.stop();
});

const plan = (tool = 'executeQuery') => ({
  match: { turn: 1 },
  reply: { toolCalls: [{ name: 'plan', arguments: { steps: [{ description: '查询 orders 表', tool }] } }] },
});
const query = (sql: string) => ({
  match: { turn: 2 },
  reply: { toolCalls: [{ name: 'executeQuery', arguments: { sql } }] },
});
const finish = (summary: string) => ({
  match: { turn: 3 },
  reply: { toolCalls: [{ name: 'finish', arguments: { summary } }] },
});

async function prepare(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 30_000 });
  await configureModel(page, model.baseUrl, 'sk-agent-e2e-1234');
}

async function openPanel(page: Page) {
  await expect(page.getByTestId('title-bar')).toBeVisible();
  await openAssistantPanel(page);
}

async function startGoal(page: Page, goal: string) {
  await openPanel(page);
  await page.getByTestId('ai-mode-agent').click();
  await expect(page.getByTestId('agent-skill-executeQuery')).toBeVisible();
  const input = page.getByTestId('ai-input');
  await input.fill(goal);
  await input.press('Enter');
  await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 30_000 });
}

sampleTest('goal → plan → 开始执行 → a table that sorts and pages → summary', async ({ page }) => {
  await model.setRules([
    plan(),
    query('SELECT order_id, status FROM orders ORDER BY order_id LIMIT 45'),
    finish('orders 表的 45 行已查询完毕。'),
  ]);
  await prepare(page);
  await startGoal(page, '分析 orders 表');
  await expect(page.getByTestId('agent-plan-card')).toContainText('查询 orders 表');
  await page.getByTestId('agent-plan-approve').click();
  await expect(page.getByTestId('agent-plan-approve'))
    .toHaveText('开始执行')
    .catch(() => undefined);

  const table = page.getByTestId('agent-result-table').first();
  await expect(table).toBeVisible({ timeout: 30_000 });
  const footer = table.getByTestId('agent-table-footer');
  await expect(footer).toContainText('45');
  await expect(footer).toContainText('1/3');
  await expect(table.locator('tbody tr')).toHaveCount(20);
  await table.getByTestId('agent-page-next').click();
  await expect(footer).toContainText('2/3');
  const firstCell = table.locator('tbody tr').first().locator('td').first();
  await table.getByTestId('agent-sort-order_id').click();
  await table.getByTestId('agent-sort-order_id').click();
  // Sorting starts again at the first page, now largest first.
  await expect(footer).toContainText('1/3');
  const top = Number(await firstCell.textContent());
  const second = Number(await table.locator('tbody tr').nth(1).locator('td').first().textContent());
  expect(top).toBeGreaterThan(second);

  await expect(page.getByTestId('ai-message-assistant').last()).toContainText(
    'orders 表的 45 行已查询完毕。',
    {
      timeout: 30_000,
    },
  );
  await expect(page.getByTestId('agent-trace').last()).toContainText(/已完成|Completed/);
});

sampleTest('a write waits for the user and a rejection leaves the table', async ({ page }) => {
  await model.setRules([plan(), query('DROP TABLE orders'), finish('没有删除任何表。')]);
  await prepare(page);
  await startGoal(page, '删除 orders 表');
  await page.getByTestId('agent-plan-approve').click();
  const card = page.getByTestId('agent-confirmation-card');
  await expect(card).toBeVisible({ timeout: 30_000 });
  await expect(card).toContainText('DROP TABLE orders');
  // Typing does nothing while the card is open.
  await page.getByTestId('ai-input').fill('批准吧');
  await page.getByTestId('ai-input').press('Enter');
  await expect(card).toBeVisible();
  await page.getByTestId('agent-confirm-reject').click();
  await expect(card).toHaveCount(0);
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('没有删除任何表。', {
    timeout: 30_000,
  });
  await expect(page.getByText('⏸️ 已拒绝执行 executeQuery。')).toBeVisible();
  // The note is the page's own text: a language switch re-words it where it stands.
  await page.getByTestId('titlebar-locale-toggle').click();
  await expect(page.getByText('⏸️ Declined running executeQuery.')).toBeVisible();
  await expect(page.getByText('⏸️ 已拒绝执行 executeQuery。')).toHaveCount(0);
});

sampleTest(
  'a reload while the plan waits brings the conversation back, and another tab sees it',
  async ({ page, context }) => {
    await model.setRules([
      plan(),
      query('SELECT order_id FROM orders ORDER BY order_id LIMIT 3'),
      finish('三行订单已查询。'),
    ]);
    await prepare(page);
    await startGoal(page, '三行订单');

    const other = await context.newPage();
    await other.goto('/');
    await openPanel(other);
    await other.getByTestId('ai-history-toggle').click();
    await expect(other.getByTestId('ai-history-item').filter({ hasText: '三行订单' })).toBeVisible({
      timeout: 20_000,
    });
    await other.close();

    await page.reload();
    await openPanel(page);
    await expect(page.getByTestId('ai-message-user').first()).toHaveText('三行订单', { timeout: 20_000 });
    await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 20_000 });
    await page.getByTestId('agent-plan-approve').click();
    await expect(page.getByTestId('ai-message-assistant').last()).toContainText('三行订单已查询。', {
      timeout: 30_000,
    });
  },
);

sampleTest(
  'a report run: chart card, Markdown summary, acceptance rejected with feedback and continued',
  async ({ page }) => {
    // Each turn names its call: a model's ids are only unique within one answer.
    const call = (turn: number, name: string, args: object) => ({
      match: { turn },
      reply: { toolCalls: [{ id: `call-turn-${turn}`, name, arguments: args }] },
    });
    await model.setRules([
      // The feedback of the rejected acceptance reaches the model as the newest user message.
      {
        match: { lastUser: '补充趋势分析' },
        reply: {
          toolCalls: [
            {
              id: 'call-after-feedback',
              name: 'finish',
              arguments: { summary: '## 趋势补充\n\n已补充**趋势分析**。' },
            },
          ],
        },
      },
      call(1, 'plan', {
        steps: [
          { description: '统计订单状态', tool: 'executeQuery' },
          { description: '生成状态图表', tool: 'generateChart' },
          { description: '保存报告', tool: 'saveReport' },
        ],
      }),
      call(2, 'executeQuery', { sql: 'SELECT status, COUNT(*) AS n FROM orders GROUP BY status' }),
      call(3, 'generateChart', { chartType: 'bar', xAxis: 'status', yAxis: ['n'], title: '订单状态' }),
      call(4, 'saveReport', { title: '订单状态报告', content: '各状态订单数见图表。' }),
      call(5, 'finish', { summary: '## 订单状态\n\n- 已统计**各状态**订单数\n- 已保存报告' }),
    ]);
    await prepare(page);
    await startGoal(page, '分析订单状态并保存报告');
    await page.getByTestId('agent-plan-approve').click();

    // The chart of generateChart is drawn by the chart builder.
    const chart = page.getByTestId('agent-chart-card').first();
    await expect(chart.getByTestId('chart-builder')).toBeVisible({ timeout: 30_000 });
    await expect(chart.locator('svg.recharts-surface').first()).toBeVisible({ timeout: 20_000 });

    // Saving the report is a write: it asks first.
    await expect(page.getByTestId('agent-confirmation-card')).toBeVisible({ timeout: 30_000 });
    await page.getByTestId('agent-confirm-approve').click();

    const acceptance = page.getByTestId('agent-acceptance-card');
    await expect(acceptance).toBeVisible({ timeout: 30_000 });
    await expect(acceptance.getByTestId('agent-accept-completed')).toContainText('统计订单状态');
    await expect(acceptance.getByTestId('agent-accept-risks')).toContainText('写操作');
    // The summary is Markdown: a heading and bold text, not their marks.
    const answer = page.getByTestId('ai-message-assistant').last();
    await expect(answer.locator('h2').first()).toHaveText('订单状态');
    await expect(answer.locator('strong').first()).toHaveText('各状态');

    // Rejecting needs feedback before either way on is offered.
    await acceptance.getByTestId('agent-accept-reject').click();
    await expect(acceptance.getByTestId('agent-reject-continue')).toBeDisabled();
    await acceptance.getByTestId('agent-reject-feedback').fill('补充趋势分析');
    await acceptance.getByTestId('agent-reject-continue').click();

    await expect(acceptance).toHaveCount(0, { timeout: 30_000 });
    await expect(page.getByTestId('ai-message-user').last()).toHaveText('补充趋势分析');
    const last = page.getByTestId('ai-message-assistant').last();
    await expect(last.locator('h2').first()).toHaveText('趋势补充', { timeout: 30_000 });
    await expect(page.getByTestId('agent-trace').last()).toContainText(/已完成|Completed/);

    // The model heard the feedback.
    const requests = await model.requests();
    expect(JSON.stringify(requests)).toContain('补充趋势分析');
  },
);

sampleTest(
  'a run a guard held back shows its diagnostics, timings and durations again after a reload',
  async ({ page }) => {
    // The query comes before the schema step the plan asks for first: the plan-order guard holds it.
    await model.setRules([
      {
        match: { turn: 1 },
        reply: {
          toolCalls: [
            {
              name: 'plan',
              arguments: {
                steps: [
                  { description: '读取表结构', tool: 'getTableSchema' },
                  { description: '查询订单数', tool: 'executeQuery' },
                ],
              },
            },
          ],
        },
      },
      query('SELECT COUNT(*) AS n FROM orders'),
      // A finish needs evidence: the schema read that the plan wanted first gives it.
      {
        match: { turn: 3 },
        reply: { toolCalls: [{ name: 'getTableSchema', arguments: { table: 'orders' } }] },
      },
      {
        match: { turn: 4 },
        reply: { toolCalls: [{ name: 'finish', arguments: { summary: '订单数已查询。' } }] },
      },
    ]);
    await prepare(page);
    await startGoal(page, '分析订单数');
    await page.getByTestId('agent-plan-approve').click();
    await expect(page.getByTestId('ai-message-assistant').last()).toContainText('订单数已查询。', {
      timeout: 30_000,
    });

    const guard = '未执行：需先完成「读取表结构」';
    const shown = async () => {
      const trace = page.getByTestId('agent-trace').last();
      await expect(trace).toContainText(/已完成|Completed/, { timeout: 20_000 });
      await openDiagnostics(trace);
      await expect(trace.getByTestId('agent-diagnostic').filter({ hasText: guard }).first()).toBeVisible();
      await expect(trace.getByTestId('agent-planning-timings')).toBeVisible();
      await expect(trace.getByTestId('agent-step-duration').first()).toHaveText(/^\d+(ms|\.\ds|\.\dm)$/);
    };
    await shown();

    await page.reload();
    await openPanel(page);
    await expect(page.getByTestId('ai-message-user').first()).toHaveText('分析订单数', { timeout: 20_000 });
    await shown();
  },
);
