import { useState, type DragEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  INSERT_AT_START,
  INSERTABLE_TOOLS,
  droppedOrder,
  isPendingStep,
  movedOrder,
  pendingStepIds,
} from '../runControl';
import { controlError, runControlActions } from '../runControlActions';
import { wordMessageText, type MessageText } from '../../state/messageText';
import type { RunPlan } from '../runStore';
import { displayServerText } from '../../../i18n/serverTexts';

const STATUS_ICON: Record<string, string> = {
  completed: '✓',
  skipped: '⤼',
  running: '◌',
  failed: '✗',
  error: '✗',
};

function InsertForm({
  onSubmit,
  onCancel,
  disabled,
}: {
  onSubmit: (description: string, tool: string) => void;
  onCancel: () => void;
  disabled: boolean;
}) {
  const { t } = useTranslation('runControl');
  const [description, setDescription] = useState('');
  const [tool, setTool] = useState<string>(INSERTABLE_TOOLS[0]);
  return (
    <div className="agent-plan-insert" data-testid="plan-insert-form">
      <div className="agent-section-title">{t('insertTitle')}</div>
      <input
        value={description}
        placeholder={t('insertPlaceholder')}
        onChange={(e) => setDescription(e.target.value)}
        data-testid="plan-insert-description"
        autoFocus
      />
      <select
        value={tool}
        aria-label={t('insertTool')}
        onChange={(e) => setTool(e.target.value)}
        data-testid="plan-insert-tool"
      >
        {INSERTABLE_TOOLS.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      <div className="agent-card-buttons">
        <button
          type="button"
          className="primary"
          disabled={disabled || !description.trim()}
          onClick={() => onSubmit(description.trim(), tool)}
          data-testid="plan-insert-confirm"
        >
          {t('confirm')}
        </button>
        <button type="button" onClick={onCancel} disabled={disabled}>
          {t('cancel')}
        </button>
      </div>
    </div>
  );
}

/**
 * The plan while the run is paused for editing: steps that have not started can be skipped,
 * moved (buttons, drag and drop, or Alt+arrow keys) and followed by new steps; resuming runs the
 * edited plan, replanning asks the model for a new one.
 */
export function PlanEditor({ convId, plan }: { convId: string; plan: RunPlan }) {
  const { t } = useTranslation('runControl');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<MessageText | string>('');
  const [insertAfter, setInsertAfter] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [reason, setReason] = useState('');
  const pending = pendingStepIds(plan);

  const act = (fn: () => Promise<unknown>) => {
    setBusy(true);
    setError('');
    void fn()
      .catch((e: unknown) => setError(controlError(e)))
      .finally(() => setBusy(false));
  };

  const reorder = (order: string[] | null) => {
    if (order) act(() => runControlActions.reorderPlanSteps(convId, order));
  };

  const onKey = (e: KeyboardEvent<HTMLLIElement>, id: string) => {
    if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    e.preventDefault();
    reorder(movedOrder(pending, id, e.key === 'ArrowUp' ? -1 : 1));
  };

  const onDrop = (e: DragEvent<HTMLLIElement>, target: string) => {
    e.preventDefault();
    const from = dragged ?? e.dataTransfer.getData('text/plain');
    setDragged(null);
    if (from) reorder(droppedOrder(pending, from, target));
  };

  const insertForm = (after: string) =>
    insertAfter === after && (
      <InsertForm
        disabled={busy}
        onCancel={() => setInsertAfter(null)}
        onSubmit={(description, tool) =>
          act(async () => {
            await runControlActions.insertPlanStep(convId, after, description, tool);
            setInsertAfter(null);
          })
        }
      />
    );

  return (
    <div className="agent-action-card agent-plan-editor" data-testid="plan-editor">
      <div className="agent-card-title">
        {t('editorTitle')} <span className="agent-badge">{t('editing')}</span>
      </div>
      <div className="agent-muted">{t('dragHint')}</div>
      <button
        type="button"
        className="agent-link-button"
        disabled={busy}
        onClick={() => setInsertAfter(INSERT_AT_START)}
        data-testid="plan-insert-start"
      >
        {t('insertAtStart')}
      </button>
      {insertForm(INSERT_AT_START)}
      <ol className="agent-plan agent-plan-editable" data-testid="plan-editor-steps">
        {plan.steps.map((step, i) => {
          const editable = isPendingStep(plan, i);
          const at = pending.indexOf(step.id);
          const status = editable ? 'pending' : (step.status ?? 'completed');
          return (
            <li
              key={step.id}
              className={`agent-plan-step agent-plan-${status} ${dragged === step.id ? 'dragging' : ''}`}
              data-testid="plan-editor-step"
              data-step-id={step.id}
              data-status={status}
              draggable={editable && !busy}
              tabIndex={editable ? 0 : -1}
              onKeyDown={editable ? (e) => onKey(e, step.id) : undefined}
              onDragStart={(e) => {
                setDragged(step.id);
                e.dataTransfer.setData('text/plain', step.id);
                e.dataTransfer.effectAllowed = 'move';
              }}
              onDragEnd={() => setDragged(null)}
              onDragOver={editable ? (e) => e.preventDefault() : undefined}
              onDrop={editable ? (e) => onDrop(e, step.id) : undefined}
            >
              <div className="agent-plan-step-line">
                <span className="agent-step-icon">{STATUS_ICON[status] ?? '○'}</span>
                <span className="agent-plan-step-text">{displayServerText(step.description)}</span>
                {step.tool && <span className="agent-step-tool">{t('toolLine', { tool: step.tool })}</span>}
              </div>
              {editable && (
                <div className="agent-plan-step-actions">
                  <button
                    type="button"
                    disabled={busy || at <= 0}
                    onClick={() => reorder(movedOrder(pending, step.id, -1))}
                    data-testid="plan-step-up"
                  >
                    {t('moveUp')}
                  </button>
                  <button
                    type="button"
                    disabled={busy || at >= pending.length - 1}
                    onClick={() => reorder(movedOrder(pending, step.id, 1))}
                    data-testid="plan-step-down"
                  >
                    {t('moveDown')}
                  </button>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => act(() => runControlActions.skipPlanStep(convId, step.id))}
                    data-testid="plan-step-skip"
                  >
                    {t('skipStep')}
                  </button>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => setInsertAfter(step.id)}
                    data-testid="plan-step-insert"
                  >
                    {t('insertStep')}
                  </button>
                </div>
              )}
              {insertForm(step.id)}
            </li>
          );
        })}
      </ol>
      {error && (
        <div className="agent-control-error" role="alert" data-testid="plan-editor-error">
          {typeof error === 'string' ? error : wordMessageText(error)}
        </div>
      )}
      <div className="agent-plan-replan">
        <input
          value={reason}
          placeholder={t('replanPlaceholder')}
          onChange={(e) => setReason(e.target.value)}
          data-testid="plan-replan-reason"
        />
        <button
          type="button"
          disabled={busy || !reason.trim()}
          onClick={() =>
            act(async () => {
              await runControlActions.replan(convId, reason);
              setReason('');
            })
          }
          data-testid="plan-replan"
        >
          {t('replan')}
        </button>
      </div>
      <div className="agent-card-buttons">
        <button
          type="button"
          className="primary"
          disabled={busy}
          onClick={() => act(() => runControlActions.resumeFromPlanEdit(convId))}
          data-testid="plan-editor-resume"
        >
          {t('resumeExecution')}
        </button>
      </div>
    </div>
  );
}
