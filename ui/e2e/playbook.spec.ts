import { startScriptedModel, toolTurn, type ScriptedModel } from '../test/scriptedModelProcess';
import { expect, sampleTest } from './fixtures';
import { openDiagnostics, openAssistantPanel } from './workbenchSteps';

let model: ScriptedModel;

sampleTest.beforeAll(async () => {
  model = await startScriptedModel();
});

sampleTest.afterAll(async () => {
  await model?.stop();
});

const turn = toolTurn;

sampleTest(
  'a goal that names a playbook of the picked package is planned from its checks: the playbook card, then the run, and its diagnostics say how the plan came about',
  async ({ page, server }) => {
    sampleTest.slow();
    const goal = '为什么上个月 GMV 下降了？';
    await model.setRules([
      turn(1, 'executeQuery', { sql: 'SELECT COUNT(*) AS row_count FROM orders' }),
      turn(2, 'finish', { summary: '订单数据已到齐，可以开始归因。' }),
    ]);
    const saved = await page.request.post(`${server.url}/api/v1/ai-config`, {
      data: { apiUrl: model.baseUrl, apiKey: 'sk-e2e', model: 'scripted-model' },
    });
    expect(saved.ok()).toBe(true);
    await page.goto('/');
    await expect(page.getByTestId('status-bar')).toContainText('demo', { timeout: 60_000 });
    await openAssistantPanel(page, 'agent');
    await page.getByTestId('semantic-domain-picker-button').click();
    await page.getByTestId('semantic-domain-option-system').click();
    await page.getByTestId('semantic-domain-picker-button').click();
    await expect(page.getByTestId('semantic-domain-picker-button')).toContainText('(1)');

    await page.getByTestId('ai-input').fill(goal);
    await page.getByTestId('ai-input').press('Enter');
    const planCard = page.getByTestId('agent-plan-card');
    await expect(planCard).toBeVisible({ timeout: 30_000 });
    const playbook = planCard.getByTestId('agent-playbook-card');
    await expect(playbook).toContainText('Playbook 驱动');
    await expect(playbook).toContainText('GMV 波动归因 (GMV change)');
    await expect(playbook).toContainText('确定性执行计划，基于行业模板生成');
    await expect(playbook).toContainText('GMV');
    await expect(playbook).toContainText('data_freshness → volume_check');
    await expect(planCard.getByTestId('agent-plan-check')).toHaveText(['data_freshness', 'volume_check']);
    // The plan was made without the model.
    expect((await model.requests()).some((r) => JSON.stringify(r.body).includes(goal))).toBe(false);

    await page.getByTestId('agent-plan-approve').click();
    const answer = page.getByTestId('ai-message-assistant').last();
    await expect(answer).toContainText('订单数据已到齐，可以开始归因。', { timeout: 30_000 });
    const trace = answer.getByTestId('agent-trace');
    await expect(trace.getByTestId('agent-playbook-card')).toContainText('Playbook 驱动');
    await openDiagnostics(trace);
    const timings = trace.getByTestId('agent-planning-timings');
    await expect(timings).toContainText('Playbook 确定性计划');
    await expect(timings).toContainText('跳过（确定性命中）');
    await expect(timings).toContainText(/Planning 耗时\s*\d+ms/);
  },
);
