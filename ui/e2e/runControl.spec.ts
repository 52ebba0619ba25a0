import type { Page } from '@playwright/test';
import { startScriptedModel, type ModelRule, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import { configureModel, openDiagnostics, openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

sampleTest.beforeAll(async () => {
  model = await startScriptedModel();
});

sampleTest.afterAll(async () => {
  await model?.stop();
});

// Keeps its job busy for a moment, so that a pause asked for meanwhile lands at the turn's end.
const SLOW_COUNT =
  'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500000) SELECT COUNT(*) AS n FROM c';

const call = (name: string, args: Record<string, unknown>) => ({ toolCalls: [{ name, arguments: args }] });
const onTurn = (turn: number, name: string, args: Record<string, unknown>): ModelRule => ({
  match: { turn },
  reply: call(name, args),
});
const plan = (steps: [string, string][]): ModelRule =>
  onTurn(1, 'plan', { steps: steps.map(([description, tool]) => ({ description, tool })) });

async function prepare(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 30_000 });
  await configureModel(page, model.baseUrl, 'sk-run-control-1234');
}

async function startGoal(page: Page, goal: string) {
  await expect(page.getByTestId('title-bar')).toBeVisible();
  await openAssistantPanel(page, 'agent');
  await expect(page.getByTestId('agent-skill-executeQuery')).toBeVisible();
  const input = page.getByTestId('ai-input');
  await input.fill(goal);
  await input.press('Enter');
  await expect(page.getByTestId('agent-plan-card')).toBeVisible({ timeout: 30_000 });
}

async function requestsText(): Promise<string> {
  return JSON.stringify(await model.requests());
}

sampleTest('a paused run takes guidance and goes on with it', async ({ page }) => {
  await model.setRules([
    { match: { lastUser: '只看 paid 订单' }, reply: call('finish', { summary: '只统计了 paid 订单。' }) },
    plan([['统计订单', 'executeQuery']]),
    { match: {}, reply: call('executeQuery', { sql: SLOW_COUNT }) },
  ]);
  await prepare(page);
  await startGoal(page, '分析订单');
  await page.getByTestId('agent-plan-approve').click();

  const controls = page.getByTestId('run-controls');
  await expect(controls).toHaveAttribute('data-run-state', 'executing', { timeout: 30_000 });
  await page.getByTestId('run-pause').click();
  await expect(controls).toHaveAttribute('data-run-state', 'paused', { timeout: 60_000 });
  await expect(page.getByTestId('run-state')).toContainText('已暂停');
  await expect(page.getByTestId('run-resume')).toBeVisible();

  const input = page.getByTestId('ai-input');
  await input.fill('只看 paid 订单');
  await input.press('Enter');
  await expect(page.getByText('📝 只看 paid 订单')).toBeVisible();
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('只统计了 paid 订单。', {
    timeout: 60_000,
  });
  // The model read the guidance before it decided to finish.
  const requests = await model.requests();
  const last = JSON.stringify(requests[requests.length - 1]);
  expect(last).toContain('用户的新指示');
  expect(last).toContain('只看 paid 订单');
});

sampleTest('the plan is edited before approval and the run follows the edited plan', async ({ page }) => {
  await model.setRules([
    plan([
      ['统计订单', 'executeQuery'],
      ['读取 orders 结构', 'getTableSchema'],
      ['列出表', 'listTables'],
    ]),
    onTurn(2, 'executeQuery', { sql: 'SELECT COUNT(*) AS n FROM orders' }),
    onTurn(3, 'listTables', {}),
    onTurn(4, 'getTableStatistics', { table: 'orders' }),
    onTurn(5, 'finish', { summary: '按编辑后的计划完成。' }),
  ]);
  await prepare(page);
  await startGoal(page, '分析订单');
  await page.getByTestId('run-edit-plan').click();

  const editor = page.getByTestId('plan-editor');
  await expect(editor).toBeVisible({ timeout: 30_000 });
  await expect(editor).toContainText('编辑中');
  await expect(page.getByTestId('agent-plan-card')).toHaveCount(0);
  const steps = editor.getByTestId('plan-editor-step');
  await expect(steps).toHaveCount(3);

  await steps.nth(1).getByTestId('plan-step-skip').click();
  await expect(steps.nth(1)).toHaveAttribute('data-status', 'skipped');
  await expect(steps.nth(1).getByTestId('plan-step-skip')).toHaveCount(0);

  await steps.nth(2).getByTestId('plan-step-insert').click();
  await editor.getByTestId('plan-insert-description').fill('统计 orders 表');
  await editor.getByTestId('plan-insert-tool').selectOption('getTableStatistics');
  await editor.getByTestId('plan-insert-confirm').click();
  await expect(steps).toHaveCount(4);
  await expect(steps.nth(3)).toContainText('统计 orders 表');

  // Keyboard reorder: the new step moves up above 列出表, then back down.
  await steps.nth(3).focus();
  await page.keyboard.press('Alt+ArrowUp');
  await expect(steps.nth(2)).toContainText('统计 orders 表');
  await steps.nth(2).getByTestId('plan-step-down').click();
  await expect(steps.nth(3)).toContainText('统计 orders 表');

  await editor.getByTestId('plan-editor-resume').click();
  await expect(editor).toHaveCount(0);
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('按编辑后的计划完成。', {
    timeout: 60_000,
  });
  const text = await requestsText();
  expect(text).toContain('[已跳过] 读取 orders 结构');
  expect(text).toContain('统计 orders 表');
  const tools = (await model.requests())
    .flatMap(
      (r) =>
        (r.body as { messages?: { role?: string; tool_calls?: { function?: { name?: string } }[] }[] })
          .messages ?? [],
    )
    .filter((m) => m.role === 'assistant')
    .flatMap((m) => (m.tool_calls ?? []).map((c) => c.function?.name));
  expect(tools).not.toContain('getTableSchema');
});

sampleTest('a finished run is taken up again from a checkpoint', async ({ page }) => {
  await model.setRules([
    { match: { lastUser: '已从检查点恢复执行' }, reply: call('finish', { summary: '从检查点完成。' }) },
    plan([['统计订单', 'executeQuery']]),
    onTurn(2, 'executeQuery', { sql: 'SELECT COUNT(*) AS n FROM orders' }),
    onTurn(3, 'finish', { summary: '第一次完成。' }),
  ]);
  await prepare(page);
  await startGoal(page, '分析订单');
  await page.getByTestId('agent-plan-approve').click();
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('第一次完成。', {
    timeout: 60_000,
  });

  await page.getByTestId('run-checkpoints').click();
  const list = page.getByTestId('checkpoint-list');
  await expect(list).toBeVisible();
  const item = list.getByTestId('checkpoint-item').filter({ hasText: '计划已批准' });
  await expect(item).toBeVisible({ timeout: 10_000 });
  await expect(item).toContainText('执行阶段');
  await expect(list).toContainText('个检查点');
  await item.getByRole('button').first().click();
  await expect(item.getByTestId('checkpoint-details')).toContainText('目标：分析订单');
  await item.getByTestId('checkpoint-resume').click();

  await expect(list).toHaveCount(0);
  await expect(page.getByTestId('ai-message-assistant').last()).toContainText('从检查点完成。', {
    timeout: 60_000,
  });
  expect(await requestsText()).toContain('已从检查点恢复执行');
});

sampleTest('guard findings are shown with their labels', async ({ page }) => {
  await model.setRules([
    plan([['查询订单', 'executeQuery']]),
    onTurn(2, 'executeQuery', { sql: 'SELECT order_id FROM orders WHERE order_id < 0 LIMIT 5' }),
    onTurn(3, 'finish', { summary: '没有数据。' }),
    onTurn(4, 'executeQuery', { sql: 'SELECT COUNT(*) AS n FROM orders' }),
    onTurn(5, 'finish', { summary: '订单已统计。' }),
  ]);
  await prepare(page);
  await startGoal(page, '分析订单');
  await page.getByTestId('agent-plan-approve').click();
  const message = page.getByTestId('ai-message-assistant').last();
  await expect(message).toContainText('订单已统计。', { timeout: 60_000 });

  const trace = page.getByTestId('agent-trace').last();
  await openDiagnostics(trace);
  const diagnostics = trace.getByTestId('agent-diagnostics');
  const empty = diagnostics.getByTestId('agent-diagnostic').filter({ hasText: '查询结果异常' });
  await expect(empty).toBeVisible();
  await expect(empty).toContainText('警告');
  await expect(empty).toContainText('原因');
  const evidence = diagnostics.getByTestId('agent-diagnostic').filter({ hasText: '完成条件未满足' });
  await expect(evidence.first()).toBeVisible();
  await expect(evidence.first()).toContainText('缺失证据');
  await expect(evidence.first()).toContainText('任务还缺证据');
  await expect(evidence.first()).toContainText('阻塞代码');
});
