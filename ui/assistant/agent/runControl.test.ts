import { describe, expect, it } from 'vitest';
import {
  checkpointAge,
  checkpointTitle,
  checkpointsFrom,
  droppedOrder,
  movedOrder,
  pendingStepIds,
  refusalText,
  runControlOffer,
} from './runControl';
import { initialRun, reduceRunEvent, type AgentRunState, type RunPlan } from './runStore';
import { AgentRequestError } from '../../api/families';

const plan: RunPlan = {
  currentStepIndex: 1,
  steps: [
    { id: 'a', description: 'A', status: 'completed' },
    { id: 'b', description: 'B' },
    { id: 'c', description: 'C' },
    { id: 'd', description: 'D', status: 'pending' },
    { id: 'e', description: 'E', status: 'skipped' },
  ],
};

function run(runState: string, extra: Partial<AgentRunState> = {}): AgentRunState {
  return { ...initialRun(), runState, plan, ...extra };
}

describe('run controls on offer', () => {
  it.each([
    ['executing', {}, { pause: true, resume: false, editPlan: true, editing: false }],
    ['planning', {}, { pause: true, resume: false, editPlan: false, editing: false }],
    ['paused', {}, { pause: false, resume: true, editPlan: true, editing: false }],
    [
      'awaiting_plan_approval',
      { planApprovalStatus: 'awaiting_approval' },
      { pause: false, resume: false, editPlan: true, editing: false },
    ],
    ['paused_for_plan_edit', {}, { pause: false, resume: false, editPlan: false, editing: true }],
    ['awaiting_tool_confirmation', {}, { pause: false, resume: false, editPlan: false, editing: false }],
    ['completed', {}, { pause: false, resume: false, editPlan: false, editing: false }],
    ['executing', { plan: null }, { pause: true, resume: false, editPlan: false, editing: false }],
  ])('%s %j', (state, extra, want) => {
    expect(runControlOffer(run(state, extra), false)).toEqual(want);
  });

  it('offers nothing for an external agent run', () => {
    expect(runControlOffer(run('executing'), true)).toEqual({
      pause: false,
      resume: false,
      editPlan: false,
      editing: false,
    });
  });
});

describe('plan editing order', () => {
  it('takes pending steps and steps without status after the current one', () => {
    expect(pendingStepIds(plan)).toEqual(['c', 'd']);
    expect(pendingStepIds({ steps: [{ id: 'x', description: '' }] })).toEqual(['x']);
  });

  it.each([
    [['c', 'd', 'f'], 'd', -1, ['d', 'c', 'f']],
    [['c', 'd', 'f'], 'd', 1, ['c', 'f', 'd']],
    [['c', 'd'], 'c', -1, null],
    [['c', 'd'], 'd', 1, null],
    [['c', 'd'], 'z', 1, null],
  ] as const)('moves %j %s by %d', (order, id, delta, want) => {
    expect(movedOrder(order, id, delta)).toEqual(want);
  });

  it.each([
    [['a', 'b', 'c', 'd'], 'a', 'c', ['b', 'c', 'a', 'd']],
    [['a', 'b', 'c', 'd'], 'd', 'b', ['a', 'd', 'b', 'c']],
    [['a', 'b'], 'a', 'a', null],
    [['a', 'b'], 'x', 'a', null],
  ] as const)('drops %j: %s onto %s', (order, dragged, target, want) => {
    expect(droppedOrder(order, dragged, target)).toEqual(want);
  });
});

describe('checkpoints', () => {
  it('reads the list newest first and leaves out entries without an id', () => {
    const list = checkpointsFrom([
      { id: 'old', timestamp: 1000, mode: 'plan', contextData: { phaseCheckpointReason: 'plan_revised' } },
      { timestamp: 5000 },
      {
        id: 'new',
        timestamp: 3000,
        mode: 'act',
        stepIndex: 2,
        goal: 'g',
        checklistSnapshot: [
          { title: 'x', status: 'done' },
          { title: 'y', status: 'pending' },
        ],
        scopeContractSnapshot: { allowedTools: ['listTables', 7] },
        pendingConfirmationIds: ['c1'],
      },
    ]);
    expect(list.map((c) => c.id)).toEqual(['new', 'old']);
    expect(list[0]).toMatchObject({ allowedTools: ['listTables'], pendingConfirmationIds: ['c1'] });
    expect(checkpointTitle(list[0]!)).toEqual({ key: 'cpStep', values: { n: 2 } });
    expect(checkpointTitle(list[1]!)).toEqual({ key: 'cpPlanRevised' });
  });

  it.each([
    [59_000, { key: 'ageJustNow' }],
    [60_000, { key: 'ageMinutes', values: { n: 1 } }],
    [59 * 60_000 + 59_000, { key: 'ageMinutes', values: { n: 59 } }],
    [60 * 60_000, { key: 'ageHours', values: { n: 1 } }],
    [24 * 60 * 60_000 - 1, { key: 'ageHours', values: { n: 23 } }],
  ])('an age of %d ms', (ago, want) => {
    expect(checkpointAge(1_000_000_000 - ago, 1_000_000_000)).toEqual(want);
  });

  it('past a day shows month, day and time', () => {
    const ts = new Date(2026, 2, 5, 7, 9).getTime();
    expect(checkpointAge(ts, ts + 2 * 24 * 3_600_000)).toEqual({
      key: 'ageDate',
      values: { month: 3, day: 5, time: '07:09' },
    });
  });
});

describe('refusals', () => {
  it.each([
    [new AgentRequestError('Failed to skip step: Conflict', 409), 'conflictSkip'],
    [new AgentRequestError('Failed to skip step: Not Found', 404), 'notFound'],
    [new AgentRequestError('Failed to skip step: Internal Server Error', 500), 'failedSkip'],
    [new Error('network'), 'failedSkip'],
  ])('%s', (error, key) => {
    expect(refusalText('skip', error).key).toBe(key);
  });
});

describe('run events of run control', () => {
  const base = { ...initialRun(), mode: 'act', runState: 'executing', planApprovalStatus: 'approved', plan };
  it('a pause for editing opens the editor with the event plan', () => {
    const next = reduceRunEvent(
      base,
      'plan_paused_for_edit',
      { plan: { steps: [{ id: 'z', description: 'Z', status: 'pending' }] } },
      1,
    );
    expect(next.runState).toBe('paused_for_plan_edit');
    expect(next.live).toBe(false);
    expect(next.plan?.steps.map((s) => s.id)).toEqual(['z']);
  });

  it('a pause for editing without a plan keeps the plan', () => {
    expect(reduceRunEvent(base, 'execution_paused', {}, 1).plan).toBe(plan);
  });

  it('a resumed run executes its approved plan', () => {
    const next = reduceRunEvent(
      { ...base, mode: 'plan', runState: 'paused', planApprovalStatus: 'draft' },
      'resumed',
      { restoredStepCount: 1 },
      1,
    );
    expect(next).toMatchObject({ mode: 'act', runState: 'executing', planApprovalStatus: 'approved' });
  });

  it('a replan result brings the new plan back for approval; one without a plan changes nothing', () => {
    const next = reduceRunEvent(
      base,
      'replan_result',
      { plan: { steps: [{ id: 'n', description: 'N' }] } },
      1,
    );
    expect(next).toMatchObject({
      mode: 'plan',
      runState: 'awaiting_plan_approval',
      planApprovalStatus: 'awaiting_approval',
    });
    expect(next.plan?.steps[0]?.id).toBe('n');
    expect(reduceRunEvent(base, 'replan_result', {}, 1).runState).toBe('executing');
  });
});
