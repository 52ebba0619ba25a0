import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../views';
import { useTransferQueue, type TransferTask } from '../state/transferQueue';

/** The toolbar's transfer indicator: running uploads and downloads and their mean progress. */
export function TransferIndicator() {
  const { t } = useTranslation('fileBrowser');
  const tasks = useTransferQueue((s) => s.tasks);
  const toggle = useTransferQueue((s) => s.togglePanel);
  if (tasks.length === 0) return null;
  const q = useTransferQueue.getState();
  const progress = q.getTotalProgress();
  return (
    <button type="button" className="fb-transfer-indicator" data-testid="transfer-indicator" onClick={toggle}>
      <span>{t('uploads', { count: q.getUploadCount() })}</span>
      <span>{t('downloads', { count: q.getDownloadCount() })}</span>
      <span className="fb-bar">
        <span style={{ width: `${progress}%` }} />
      </span>
    </button>
  );
}

function statusIcon(task: TransferTask): string {
  if (task.status === 'completed') return '✓';
  if (task.status === 'failed') return '✕';
  return '⟳';
}

/** The list of transfers, running ones first. */
export function TransferPanel() {
  const { t } = useTranslation('fileBrowser');
  const open = useTransferQueue((s) => s.isPanelOpen);
  const tasks = useTransferQueue((s) => s.tasks);
  const { setPanelOpen, clearCompleted, removeTask } = useTransferQueue.getState();
  if (!open) return null;
  const active = tasks.filter((x) => x.status === 'pending' || x.status === 'transferring');
  const finished = tasks.filter((x) => x.status === 'completed' || x.status === 'failed');
  return (
    <div className="fb-transfer-panel" data-testid="transfer-panel">
      <div className="fb-transfer-head">
        <strong>{t('transfers')}</strong>
        {finished.length > 0 && (
          <button
            type="button"
            className="conn-link"
            data-testid="transfer-clear-completed"
            onClick={clearCompleted}
          >
            {t('clearCompleted')}
          </button>
        )}
        <button
          type="button"
          className="wb-icon-button"
          aria-label={t('close')}
          onClick={() => setPanelOpen(false)}
        >
          ✕
        </button>
      </div>
      {tasks.length === 0 && <div className="fb-panel-empty">{t('noTransfers')}</div>}
      <ul>
        {[...active, ...finished].map((task) => {
          const done = task.status === 'completed' || task.status === 'failed';
          return (
            <li
              key={task.id}
              className={done ? 'done' : ''}
              data-testid="transfer-task"
              data-status={task.status}
            >
              <span>{statusIcon(task)}</span>
              <span>{task.type === 'upload' ? '↑' : '↓'}</span>
              <span className="fb-transfer-name" title={task.fileName}>
                {task.fileName}
              </span>
              {!done && (
                <>
                  <span className="fb-bar">
                    <span style={{ width: `${task.progress}%` }} />
                  </span>
                  <span>
                    {task.progress}% • {formatBytes(task.fileSize)}
                  </span>
                </>
              )}
              {task.status === 'completed' && (
                <span>{t('completedSize', { size: formatBytes(task.fileSize) })}</span>
              )}
              {task.status === 'failed' && (
                <span className="fb-error-text">{task.error || t('transferFailed')}</span>
              )}
              {done && (
                <button
                  type="button"
                  className="wb-icon-button"
                  aria-label={t('remove')}
                  onClick={() => removeTask(task.id)}
                >
                  ✕
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
