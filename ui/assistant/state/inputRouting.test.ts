import { describe, expect, it } from 'vitest';
import { inputTexts, routeInput, sendButton, type InputConditions } from './inputRouting';

const idle: InputConditions = {
  agent: true,
  clarificationOpen: false,
  planApprovalOpen: false,
  pausedInAct: false,
  acceptanceOpen: false,
  confirmationOpen: false,
  busy: false,
  actMode: false,
};

const key = (k: string) => k;

describe('input routing by run state', () => {
  it.each<[string, Partial<InputConditions>, string, boolean, string]>([
    ['Enter while the run executes sends guidance', { busy: true, actMode: true }, '换个表', true, 'guide'],
    ['the button with text while busy sends guidance too', { busy: true }, '换个表', false, 'guide'],
    ['Enter while busy with nothing typed does nothing', { busy: true }, '  ', true, 'none'],
    ['the button while busy without text stops', { busy: true }, '', false, 'stop'],
    ['an open clarification takes the answer', { clarificationOpen: true }, '最近 7 天', true, 'answer'],
    [
      'guidance wins over a clarification while busy',
      { clarificationOpen: true, busy: true },
      'x',
      true,
      'guide',
    ],
    ['a plan waiting for approval takes a revision', { planApprovalOpen: true }, '加一步', true, 'revise'],
    ['a paused run is continued', { pausedInAct: true, actMode: true }, '继续', true, 'continue'],
    ['a tool confirmation leaves typing without effect', { confirmationOpen: true }, '批准吧', true, 'none'],
    ['an open acceptance too', { acceptanceOpen: true }, '好的', false, 'none'],
    ['otherwise a new goal', {}, '看看 orders', true, 'send'],
    ['blank text sends nothing', {}, ' \n', true, 'none'],
    ['chat mode while streaming: Enter does nothing', { agent: false, busy: true }, 'more', true, 'none'],
    ['chat mode while streaming: the button stops', { agent: false, busy: true }, 'more', false, 'stop'],
    ['chat mode ignores the run cards', { agent: false, confirmationOpen: true }, 'hi', true, 'send'],
  ])('%s', (_name, overrides, text, viaEnter, expected) => {
    expect(routeInput({ ...idle, ...overrides }, text, viaEnter)).toBe(expected);
  });

  it.each<[Partial<InputConditions>, boolean, string, string, string]>([
    [
      { clarificationOpen: true, planApprovalOpen: true },
      false,
      'agent:placeholderClarify',
      'agent:helperClarify',
      'agentTrace:submitClarify',
    ],
    [
      { planApprovalOpen: true },
      false,
      'agent:placeholderPlan',
      'agent:helperPlan',
      'agentTrace:submitRevision',
    ],
    [
      { acceptanceOpen: true },
      false,
      'agent:placeholderAcceptance',
      'agent:helperAcceptance',
      'agentTrace:waitConfirm',
    ],
    [
      { confirmationOpen: true },
      false,
      'agent:placeholderConfirmation',
      'agent:helperConfirmation',
      'agentTrace:waitConfirm',
    ],
    [
      { pausedInAct: true, actMode: true },
      false,
      'agentTrace:placeholderPaused',
      'agentTrace:helperPaused',
      'agentTrace:continueExecution',
    ],
    [
      { actMode: true, busy: true },
      false,
      'agentTrace:placeholderGuidance',
      'agentTrace:helperAct',
      'assistant:sendMessage',
    ],
    [{ busy: true }, false, 'agentTrace:placeholderGuidance', 'agent:helperBusy', 'assistant:sendMessage'],
    [{}, false, 'assistant:inputPlaceholder', 'assistant:helperAgent', 'assistant:sendMessage'],
    [{ agent: false }, true, 'assistant:inputPlaceholder', 'assistant:helperChat', 'assistant:sendMessage'],
  ])('texts for %j', (overrides, chat, placeholder, helper, title) => {
    expect(inputTexts({ ...idle, ...overrides }, chat, key)).toEqual({ placeholder, helper, title });
  });

  it('the button guides with text, stops without, and waits for text when idle', () => {
    expect(sendButton({ ...idle, busy: true }, 'x', 'T', key)).toEqual({
      title: 'agentTrace:sendGuidance',
      stop: false,
      disabled: false,
    });
    expect(sendButton({ ...idle, busy: true }, '', 'T', key)).toMatchObject({ stop: true, disabled: false });
    expect(sendButton(idle, ' ', 'T', key)).toEqual({ title: 'T', stop: false, disabled: true });
  });
});
