// Where the panel's input goes depends on what the active run waits for. Kept apart from the
// component so that the table of cases can be read (and tested) on its own.

export interface InputConditions {
  /** The panel is in agent mode on an agent conversation. */
  agent: boolean;
  clarificationOpen: boolean;
  planApprovalOpen: boolean;
  pausedInAct: boolean;
  acceptanceOpen: boolean;
  confirmationOpen: boolean;
  /** Agent mode: the run is working; chat mode: an answer is streaming. */
  busy: boolean;
  /** The run is in mode `act`. */
  actMode: boolean;
}

export type InputAction = 'guide' | 'answer' | 'revise' | 'continue' | 'none' | 'stop' | 'send';

/**
 * What a send does. `viaEnter` is the Enter key, which never stops a run: only the button does.
 */
export function routeInput(c: InputConditions, text: string, viaEnter: boolean): InputAction {
  const typed = text.trim() !== '';
  if (c.busy && c.agent && typed) return 'guide';
  if (c.agent) {
    if (c.clarificationOpen) return typed ? 'answer' : 'none';
    if (c.planApprovalOpen) return typed ? 'revise' : 'none';
    if (c.pausedInAct) return typed ? 'continue' : 'none';
    if (c.acceptanceOpen || c.confirmationOpen) return 'none';
  }
  if (c.busy) return viaEnter ? 'none' : 'stop';
  return typed ? 'send' : 'none';
}

export interface InputTexts {
  placeholder: string;
  helper: string;
  /** Title of the send button while nothing is busy. */
  title: string;
}

type T = (key: string) => string;

/** Placeholder, helper line and button title: the first condition that holds. */
export function inputTexts(c: InputConditions, chatMode: boolean, t: T): InputTexts {
  if (c.agent) {
    if (c.clarificationOpen)
      return {
        placeholder: t('agent:placeholderClarify'),
        helper: t('agent:helperClarify'),
        title: t('agentTrace:submitClarify'),
      };
    if (c.planApprovalOpen)
      return {
        placeholder: t('agent:placeholderPlan'),
        helper: t('agent:helperPlan'),
        title: t('agentTrace:submitRevision'),
      };
    if (c.acceptanceOpen)
      return {
        placeholder: t('agent:placeholderAcceptance'),
        helper: t('agent:helperAcceptance'),
        title: t('agentTrace:waitConfirm'),
      };
    if (c.confirmationOpen)
      return {
        placeholder: t('agent:placeholderConfirmation'),
        helper: t('agent:helperConfirmation'),
        title: t('agentTrace:waitConfirm'),
      };
    if (c.pausedInAct)
      return {
        placeholder: t('agentTrace:placeholderPaused'),
        helper: t('agentTrace:helperPaused'),
        title: t('agentTrace:continueExecution'),
      };
  }
  const placeholder =
    c.agent && c.busy ? t('agentTrace:placeholderGuidance') : t('assistant:inputPlaceholder');
  if (c.agent && c.actMode)
    return { placeholder, helper: t('agentTrace:helperAct'), title: t('assistant:sendMessage') };
  const helper =
    c.agent && c.busy
      ? t('agent:helperBusy')
      : chatMode
        ? t('assistant:helperChat')
        : t('assistant:helperAgent');
  return { placeholder, helper, title: t('assistant:sendMessage') };
}

/** The send button's title and look: guidance while a run works with text typed, else stop. */
export function sendButton(c: InputConditions, text: string, idleTitle: string, t: T) {
  const typed = text.trim() !== '';
  if (c.busy && c.agent && typed)
    return { title: t('agentTrace:sendGuidance'), stop: false, disabled: false };
  if (c.busy) return { title: t('assistant:stopGenerating'), stop: true, disabled: false };
  return { title: idleTitle, stop: false, disabled: !typed };
}
