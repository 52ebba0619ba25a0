import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useConversationStore } from '../../state/conversationStore';
import { runControlOffer } from '../runControl';
import { controlError, runControlActions } from '../runControlActions';
import { wordMessageText, type MessageText } from '../../state/messageText';
import { CheckpointList } from './CheckpointList';
import { PlanEditor } from './PlanEditor';
import { useRun } from './AgentCards';
import './runControl.css';

const STATE_KEYS: Record<string, string> = {
  idle: 'stateIdle',
  clarifying: 'stateClarifying',
  ready_to_plan: 'stateReadyToPlan',
  planning: 'statePlanning',
  awaiting_plan_approval: 'stateAwaitingPlanApproval',
  executing: 'stateExecuting',
  awaiting_tool_confirmation: 'stateAwaitingToolConfirmation',
  paused: 'statePaused',
  paused_for_plan_edit: 'statePausedForPlanEdit',
  replanning: 'stateReplanning',
  reviewing: 'stateReviewing',
  awaiting_acceptance: 'stateAwaitingAcceptance',
  completed: 'stateCompleted',
  failed: 'stateFailed',
  cancelled: 'stateCancelled',
};

/**
 * The run's state with the controls it allows: pause and continue, opening the plan for editing,
 * and the checkpoints to take the run up again from.
 */
export function RunControls({ convId }: { convId: string }) {
  const { t } = useTranslation('runControl');
  const run = useRun(convId);
  const conv = useConversationStore((s) => s.conversations.find((c) => c.id === convId));
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<MessageText | string>('');
  const [checkpointsOpen, setCheckpointsOpen] = useState(false);
  const external = conv?.source === 'openclaw' || (run.sessionId ?? '').startsWith('openclaw-run-');
  const offer = runControlOffer(run, external);
  const mapped = !!run.sessionId || conv?.source === 'server';
  const checkpointsOffered = mapped && !external && conv?.status !== 'running' && !offer.editing;
  const started = run.runState !== 'idle' || mapped;

  const act = (name: string, fn: () => Promise<unknown>) => {
    setBusy(name);
    setError('');
    void fn()
      .catch((e: unknown) => setError(controlError(e)))
      .finally(() => setBusy(null));
  };

  if (!started) return null;
  return (
    <>
      {offer.editing && run.plan && <PlanEditor convId={convId} plan={run.plan} />}
      {checkpointsOpen && checkpointsOffered && (
        <CheckpointList convId={convId} onResumed={() => setCheckpointsOpen(false)} />
      )}
      <div className="agent-run-controls" data-testid="run-controls" data-run-state={run.runState}>
        <span className="agent-run-state" data-testid="run-state">
          {t('runState', { label: t(STATE_KEYS[run.runState] ?? 'stateIdle') })}
        </span>
        {offer.pause && (
          <button
            type="button"
            title={t('pauseTitle')}
            disabled={busy !== null}
            onClick={() => act('pause', () => runControlActions.pause(convId))}
            data-testid="run-pause"
          >
            {busy === 'pause' ? t('pausing') : t('pause')}
          </button>
        )}
        {offer.resume && (
          <button
            type="button"
            className="primary"
            title={t('resumeTitle')}
            disabled={busy !== null}
            onClick={() => act('resume', () => runControlActions.resume(convId))}
            data-testid="run-resume"
          >
            {t('resume')}
          </button>
        )}
        {offer.editPlan && (
          <button
            type="button"
            title={t('editPlanTitle')}
            disabled={busy !== null}
            onClick={() => act('edit', () => runControlActions.pausePlanForEdit(convId))}
            data-testid="run-edit-plan"
          >
            {t('editPlan')}
          </button>
        )}
        {checkpointsOffered && (
          <button
            type="button"
            title={t('checkpointsTitle')}
            className={checkpointsOpen ? 'active' : ''}
            onClick={() => setCheckpointsOpen((o) => !o)}
            data-testid="run-checkpoints"
          >
            {t('checkpoints')}
          </button>
        )}
        {error && (
          <span className="agent-control-error" role="alert" data-testid="run-control-error">
            {typeof error === 'string' ? error : wordMessageText(error)}
          </span>
        )}
      </div>
    </>
  );
}
