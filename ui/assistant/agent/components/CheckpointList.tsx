import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  checklistProgress,
  checkpointAge,
  checkpointPhase,
  checkpointTitle,
  type Checkpoint,
} from '../runControl';
import { controlError, runControlActions } from '../runControlActions';
import { wordMessageText, type MessageText } from '../../state/messageText';

/** The session's checkpoints, newest first; a selected one can take the run up again. */
export function CheckpointList({ convId, onResumed }: { convId: string; onResumed: () => void }) {
  const { t } = useTranslation('runControl');
  const [list, setList] = useState<Checkpoint[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [resuming, setResuming] = useState(false);
  const [error, setError] = useState<MessageText | string>('');
  // Ages are told as of the moment the list was read.
  const [now, setNow] = useState(0);

  useEffect(() => {
    let cancelled = false;
    void runControlActions.loadCheckpoints(convId).then((found) => {
      if (cancelled) return;
      setNow(Date.now());
      setList(found);
    });
    return () => {
      cancelled = true;
    };
  }, [convId]);

  const resume = (id: string) => {
    setResuming(true);
    setError('');
    void runControlActions
      .resumeFromCheckpoint(convId, id)
      .then(() => onResumed())
      .catch((e: unknown) => setError(controlError(e)))
      .finally(() => setResuming(false));
  };

  return (
    <div className="agent-action-card agent-checkpoints" data-testid="checkpoint-list">
      <div className="agent-card-title">
        {t('checkpointListTitle')}{' '}
        {list && list.length > 0 && (
          <span className="agent-badge">{t('checkpointCount', { n: list.length })}</span>
        )}
      </div>
      {list === null && <div className="agent-muted">{t('loadingCheckpoints')}</div>}
      {list?.length === 0 && (
        <div className="agent-muted" data-testid="checkpoint-empty">
          {t('noCheckpoints')}
        </div>
      )}
      {list?.map((c) => {
        const title = checkpointTitle(c);
        const phase = checkpointPhase(c);
        const age = checkpointAge(c.timestamp, now);
        const progress = checklistProgress(c);
        const open = selected === c.id;
        return (
          <div
            key={c.id}
            className={`agent-checkpoint ${open ? 'selected' : ''}`}
            data-testid="checkpoint-item"
            data-checkpoint-id={c.id}
          >
            <button
              type="button"
              className="agent-checkpoint-head"
              onClick={() => setSelected(open ? null : c.id)}
              aria-expanded={open}
            >
              <b>{t(title.key, title.values)}</b> <span>{t(phase.key)}</span>
              {c.pendingConfirmationIds.length > 0 && (
                <span className="agent-checkpoint-warn" title={t('pendingWarning')}>
                  ⚠
                </span>
              )}
              <span className="agent-muted">
                {' '}
                {t(age.key, age.values)}
                {progress.total > 0 && t('itemsDone', progress)}
                {c.allowedTools.length > 0 && t('scoped')}
              </span>
            </button>
            {open && (
              <div className="agent-checkpoint-details" data-testid="checkpoint-details">
                {c.goal && (
                  <div>
                    {t('goalLabel')}
                    {c.goal}
                  </div>
                )}
                {c.checklist.length > 0 && (
                  <div>
                    {t('checklistLabel')}
                    <ul>
                      {c.checklist.map((item, i) => (
                        <li key={i}>
                          {item.status === 'done' ? '✓' : '○'} {item.title}
                        </li>
                      ))}
                    </ul>
                  </div>
                )}
                {c.allowedTools.length > 0 && <div>{t('scopeLine', { n: c.allowedTools.length })}</div>}
                {c.pendingConfirmationIds.length > 0 && (
                  <div>{t('pendingLine', { n: c.pendingConfirmationIds.length })}</div>
                )}
                <div className="agent-card-buttons">
                  <button
                    type="button"
                    className="primary"
                    disabled={resuming}
                    onClick={() => resume(c.id)}
                    data-testid="checkpoint-resume"
                  >
                    {resuming ? t('resumingCheckpoint') : t('resumeFromHere')}
                  </button>
                </div>
              </div>
            )}
          </div>
        );
      })}
      {error && (
        <div className="agent-control-error" role="alert" data-testid="checkpoint-error">
          {typeof error === 'string' ? error : wordMessageText(error)}
        </div>
      )}
    </div>
  );
}
