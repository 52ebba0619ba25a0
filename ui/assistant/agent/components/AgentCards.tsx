import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { translate, translateIn, type Locale } from '../../../i18n';
import { useConversationStore } from '../../state/conversationStore';
import { agentActions } from '../driver';
import {
  BUSY_STATES,
  useAgentRunStore,
  initialRun,
  type AgentRunState,
  type ConfirmationRequest,
} from '../runStore';
import { MarkdownView } from '../../markdown/MarkdownView';
import { PlanList } from './TraceView';

const APPROVAL_LABEL: Record<string, string> = {
  not_required: 'approvalNotRequired',
  draft: 'approvalDraft',
  awaiting_approval: 'approvalAwaiting',
  approved: 'approvalApproved',
  rejected: 'approvalRejected',
  revising: 'approvalRevising',
  editing: 'approvalEditing',
};

const TOOL_LABEL: Record<string, string> = {
  saveReport: 'toolSaveReport',
  addPartition: 'toolAddPartition',
  executeSqlSnippet: 'toolExecuteSnippet',
  executeQuery: 'toolExecuteQuery',
};

export function useRun(convId: string | undefined): AgentRunState {
  return useAgentRunStore((s) => (convId ? s.runs[convId] : undefined)) ?? initialRun();
}

/** The conditions the panel routes input by (agent mode). */
export function runConditions(run: AgentRunState) {
  return {
    clarificationOpen: !!run.clarification && run.runState === 'clarifying',
    planApprovalOpen: !!run.plan && run.planApprovalStatus === 'awaiting_approval',
    acceptanceOpen: run.confirmation?.type === 'acceptance_required',
    confirmationOpen: !!run.confirmation && run.confirmation.type !== 'acceptance_required',
    pausedInAct: run.mode === 'act' && run.runState === 'paused',
    busy: BUSY_STATES.has(run.runState),
  };
}

function argText(v: unknown): string {
  return typeof v === 'string' ? v : JSON.stringify(v);
}

/** The cards above the input that the open question of a run asks for. */
export function AgentCards({ convId }: { convId: string }) {
  const { t } = useTranslation('agent');
  const run = useRun(convId);
  const [sending, setSending] = useState(false);
  const c = runConditions(run);
  const draft = useConversationStore((s) => s.conversations.find((x) => x.id === convId)?.draftInput ?? '');

  const act = (fn: () => Promise<unknown>) => {
    setSending(true);
    void fn().finally(() => setSending(false));
  };

  if (c.clarificationOpen && run.clarification) {
    const q = run.clarification;
    return (
      <div className="agent-action-card" data-testid="agent-clarification-card">
        <div className="agent-card-title">{t('clarifyTitle')}</div>
        <div>{q.question}</div>
        {q.reason && <div className="agent-muted">{t('reasonLine', { reason: q.reason })}</div>}
        <div className="agent-card-buttons">
          {q.options.map((o) => (
            <button
              key={o}
              type="button"
              disabled={sending}
              onClick={() => act(() => agentActions.answerClarification(convId, o))}
            >
              {o}
            </button>
          ))}
        </div>
      </div>
    );
  }
  if (c.planApprovalOpen && run.plan) {
    return (
      <div className="agent-action-card" data-testid="agent-plan-card">
        <div className="agent-card-title">{t('planApprovalTitle')}</div>
        <div className="agent-muted">
          {t('approvalState', { label: t(APPROVAL_LABEL[run.planApprovalStatus] ?? 'approvalDraft') })}
        </div>
        <PlanList
          steps={run.plan.steps.map((s) => ({ ...s, status: s.status ?? 'pending' }))}
          current={run.plan.currentStepIndex}
          templateMatch={run.plan.templateMatch}
        />
        <div className="agent-card-buttons">
          <button
            type="button"
            className="primary"
            disabled={sending}
            data-testid="agent-plan-approve"
            onClick={() => act(() => agentActions.approvePlan(convId))}
          >
            {t('startExecution')}
          </button>
          <button
            type="button"
            disabled={sending}
            onClick={() => {
              if (!draft.trim()) {
                document.querySelector<HTMLTextAreaElement>('[data-testid="ai-input"]')?.focus();
                return;
              }
              useConversationStore.getState().updateDraftInput(convId, '');
              act(() => agentActions.revisePlan(convId, draft));
            }}
          >
            {t('revisePlan')}
          </button>
          <button
            type="button"
            disabled={sending}
            data-testid="agent-plan-reject"
            onClick={() => act(() => agentActions.rejectPlan(convId))}
          >
            {t('rejectPlan')}
          </button>
        </div>
      </div>
    );
  }
  if (run.confirmation?.type === 'acceptance_required') {
    return <AcceptanceCard convId={convId} request={run.confirmation} busy={c.busy} />;
  }
  if (run.confirmation) {
    const r = run.confirmation;
    const toolLabel = TOOL_LABEL[r.tool]
      ? t(TOOL_LABEL[r.tool] as string)
      : r.tool || t('agentRunText:currentAction');
    const scope = r.type === 'scope_change_detected';
    const title = r.title ?? (scope ? t('scopeTitle') : t('confirmTool', { tool: toolLabel }));
    return (
      <div className="agent-action-card" data-testid="agent-confirmation-card">
        <div className="agent-card-title">{title}</div>
        {r.message && <div className="agent-confirm-message">{r.message}</div>}
        <pre className="agent-confirm-args">
          {Object.entries(r.args)
            .map(([k, v]) => `${k}: ${argText(v)}`)
            .join('\n')}
        </pre>
        <div className="agent-card-buttons">
          <button
            type="button"
            className="primary"
            disabled={sending || c.busy}
            data-testid="agent-confirm-approve"
            onClick={() => act(() => agentActions.confirm(convId, true))}
          >
            {scope ? t('approveChange') : t('confirmRun')}
          </button>
          <button
            type="button"
            disabled={sending || c.busy}
            data-testid="agent-confirm-reject"
            onClick={() => act(() => agentActions.confirm(convId, false))}
          >
            {scope ? t('rejectChange') : t('reject')}
          </button>
        </div>
      </div>
    );
  }
  return null;
}

function itemText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'object' && v !== null) {
    const o = v as Record<string, unknown>;
    for (const k of ['summary', 'title', 'description', 'type'])
      if (typeof o[k] === 'string' && o[k]) return o[k] as string;
    return JSON.stringify(v);
  }
  return String(v);
}

/** What the run reports for acceptance: built from the request's arguments. */
export function acceptanceReport(request: ConfirmationRequest) {
  const args = request.args;
  const list = (v: unknown) => (Array.isArray(v) ? v.map(itemText).filter((x) => x.trim() !== '') : []);
  const completed = list(args.completedItems);
  const pending = list(args.pendingItems);
  return {
    summary: (typeof args.summary === 'string' && args.summary) || request.message || '',
    completed,
    pending,
    total: completed.length + pending.length,
    artifacts: list(args.artifacts),
    risks: list(args.risks),
  };
}

/** The run's result waiting for the user: accept it, or reject it with what should change. */
function AcceptanceCard({
  convId,
  request,
  busy,
}: {
  convId: string;
  request: ConfirmationRequest;
  busy: boolean;
}) {
  const { t } = useTranslation('agent');
  const { t: tt } = useTranslation('agentTrace');
  const [rejecting, setRejecting] = useState(false);
  const [feedback, setFeedback] = useState('');
  const [sending, setSending] = useState(false);
  const report = acceptanceReport(request);
  const disabled = busy || sending;
  const act = (fn: () => Promise<unknown>) => {
    setSending(true);
    void fn().finally(() => setSending(false));
  };
  const section = (title: string, items: string[], testId: string) =>
    items.length > 0 && (
      <div className="agent-accept-section" data-testid={testId}>
        <div className="agent-section-title">{title}</div>
        <ul>
          {items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      </div>
    );
  return (
    <div className="agent-action-card" data-testid="agent-acceptance-card">
      <div className="agent-card-title">{t('acceptanceTitle')}</div>
      {report.summary && <MarkdownView text={report.summary} />}
      {section(
        tt('acceptCompleted', { n: report.completed.length, total: report.total }),
        report.completed,
        'agent-accept-completed',
      )}
      {section(tt('acceptPending', { n: report.pending.length }), report.pending, 'agent-accept-pending')}
      {section(tt('acceptArtifacts'), report.artifacts, 'agent-accept-artifacts')}
      {section(tt('acceptRisks'), report.risks, 'agent-accept-risks')}
      <div className="agent-card-buttons">
        <button
          type="button"
          className="primary"
          disabled={disabled}
          data-testid="agent-accept"
          onClick={() => act(() => agentActions.confirm(convId, true))}
        >
          {tt('acceptConfirm')}
        </button>
        <button
          type="button"
          disabled={disabled}
          data-testid="agent-accept-reject"
          onClick={() => setRejecting((r) => !r)}
        >
          {tt('acceptReject')}
        </button>
      </div>
      {rejecting && (
        <div className="agent-reject-area">
          <label>
            {tt('feedbackLabel')}
            <textarea
              value={feedback}
              placeholder={tt('feedbackPlaceholder')}
              onChange={(e) => setFeedback(e.target.value)}
              data-testid="agent-reject-feedback"
            />
          </label>
          <div className="agent-card-buttons">
            <button
              type="button"
              disabled={disabled || !feedback.trim()}
              data-testid="agent-reject-replan"
              onClick={() => act(() => agentActions.rejectAcceptanceAndReplan(convId, feedback.trim()))}
            >
              {tt('replan')}
            </button>
            <button
              type="button"
              disabled={disabled || !feedback.trim()}
              data-testid="agent-reject-continue"
              onClick={() => act(() => agentActions.rejectAcceptanceAndContinue(convId, feedback.trim()))}
            >
              {tt('continueRun')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

const SKILL_NAMES = [
  'listProjects',
  'listTables',
  'getTableSchema',
  'getMultiTableSchema',
  'getTablePartitions',
  'getTableStatistics',
  'addPartition',
  'executeQuery',
  'searchSqlKnowledge',
  'executeSqlSnippet',
  'generateChart',
  'saveReport',
] as const;

function ownDescription(name: string, locale?: Locale): string {
  return locale === undefined ? translate(`agentTools.${name}`) : translateIn(locale, `agentTools.${name}`);
}

/**
 * The description a tool shows, worded when drawn: the server's own text where it gives one
 * that is not just this list's fixed text, otherwise this list's text in the language in use.
 */
export function describeSkill(skill: { name: string; description: string }): string {
  return skill.description || ownDescription(skill.name);
}

/** The fixed tool list with the server's descriptions where it gives them. */
export function mergeSkills(answer: unknown): { name: string; description: string }[] {
  const byName = new Map<string, string>();
  const list =
    typeof answer === 'object' && answer !== null && Array.isArray((answer as { skills?: unknown }).skills)
      ? (answer as { skills: unknown[] }).skills
      : [];
  for (const s of list) {
    const f =
      typeof s === 'object' && s !== null
        ? (s as { function?: { name?: unknown; description?: unknown } }).function
        : undefined;
    if (f && typeof f.name === 'string' && typeof f.description === 'string' && f.description)
      byName.set(f.name, f.description);
  }
  return SKILL_NAMES.map((name) => {
    const given = byName.get(name) ?? '';
    const fixed = (['zh-CN', 'en-US'] as const).some((locale) => ownDescription(name, locale) === given);
    return { name, description: fixed ? '' : given };
  });
}

/** The fixed tool list; an empty description is worded from the catalogue when drawn. */
export function builtInSkills(): { name: string; description: string }[] {
  return SKILL_NAMES.map((name) => ({ name, description: '' }));
}
