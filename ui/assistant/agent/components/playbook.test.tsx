import { cleanup, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { PlanList } from './TraceView';
import { planFrom } from '../runStore';

afterEach(cleanup);
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

/** The plan of a playbook as the server sends it. */
const serverPlan = {
  id: 'plan-1',
  status: 'awaiting_approval',
  currentStepIndex: 0,
  templateMatch: {
    packId: 'system',
    packName: '电商样例',
    scenarioId: 'gmv_change',
    scenarioName: 'GMV 波动归因',
    checks: ['data_freshness', 'volume_check'],
    checkItems: [
      {
        id: 'data_freshness',
        description: 'Data freshness',
        acceptanceCriteria: 'the latest month has data',
      },
      { id: 'volume_check', description: 'Volume check', acceptanceCriteria: 'row_count > 0' },
    ],
    matchedSignals: ['GMV', '下降'],
  },
  steps: [
    {
      id: 'step-1',
      description: 'Data freshness',
      tool: 'executeQuery',
      status: 'pending',
      checkId: 'data_freshness',
      outputs: ['gmv'],
    },
    {
      id: 'step-2',
      description: 'Volume check',
      tool: 'executeQuery',
      status: 'pending',
      checkId: 'volume_check',
    },
  ],
};

describe('playbook plans', () => {
  it('shows the playbook card, the check badges and what each check must show', () => {
    const plan = planFrom(serverPlan);
    expect(plan?.templateMatch?.scenarioId).toBe('gmv_change');
    render(
      <PlanList
        steps={(plan?.steps ?? []).map((s) => ({ ...s, status: s.status ?? 'pending' }))}
        current={plan?.currentStepIndex}
        templateMatch={plan?.templateMatch}
      />,
    );
    const card = screen.getByTestId('agent-playbook-card');
    expect(card.textContent).toContain('由 电商样例 / GMV 波动归因 Playbook 驱动');
    expect(card.textContent).toContain('确定性执行计划，基于行业模板生成');
    expect(card.textContent).toMatch(/匹配信号.*GMV.*下降/);
    expect(card.textContent).toContain('检查序列: data_freshness → volume_check');
    const badges = screen.getAllByTestId('agent-plan-check');
    expect(badges.map((b) => b.textContent)).toEqual(['data_freshness', 'volume_check']);
    expect(badges[1]?.getAttribute('title')).toBe('Volume check\n验收条件: row_count > 0');
    expect(screen.getByTestId('agent-plan').textContent).toContain('→ gmv');
  });

  it('names an unknown package and scenario, and shows no card for a plan of the model', () => {
    const { rerender } = render(<PlanList steps={[]} templateMatch={{ checks: [] }} />);
    expect(screen.getByTestId('agent-playbook-card').textContent).toContain(
      '由 未知模板 / 未知场景 Playbook 驱动',
    );
    rerender(<PlanList steps={[{ id: 's', description: 'x', status: 'pending' }]} />);
    expect(screen.queryByTestId('agent-playbook-card')).toBeNull();
    expect(screen.queryByTestId('agent-plan-check')).toBeNull();
  });
});
