import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { deleteImportTask, downloadImportFile, listImportTasks, type ImportTask } from '../api/importApi';
import { sizeInMB, TASK_STATUS_KEY } from '../state/importRules';
import '../import.css';

function zhTime(value: string | undefined): string {
  if (!value) return '';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString('zh-CN');
}

/** The sidebar's import section: the backend's tasks, refreshed every 5 s while shown. */
export function ImportPanel() {
  const { t } = useTranslation();
  const openImportTab = useTabStore((s) => s.openImportTab);
  const openImportLogTab = useTabStore((s) => s.openImportLogTab);
  const [tasks, setTasks] = useState<ImportTask[]>([]);
  const [loading, setLoading] = useState(false);
  const [deleting, setDeleting] = useState<ImportTask | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setTasks(await listImportTasks(t('importWizard:errFetchTasks')));
    } catch (error) {
      console.error(error);
      addToast(t('importWizard:fetchFailed'), 'error');
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    // The first load runs at once, outside the effect's own pass.
    const first = setTimeout(() => void load(), 0);
    const timer = setInterval(() => void load(), 5000);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [load]);

  const download = async (task: ImportTask) => {
    try {
      const { blob, fileName } = await downloadImportFile(task.id, t('importWizard:errDownload'));
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      // The original name and extension, so the file opens as what it is.
      link.download = fileName || task.fileName || `import_task_${task.id}`;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    } catch (error) {
      console.error(error);
      addToast(t('importWizard:downloadFailed'), 'error');
    }
  };

  const remove = async (task: ImportTask) => {
    setDeleting(null);
    try {
      await deleteImportTask(task.id, t('importWizard:errDelete'));
      setTasks((list) => list.filter((x) => x.id !== task.id));
      addToast(t('importWizard:deleted'), 'success');
    } catch (error) {
      console.error(error);
      addToast(t('importWizard:deleteFailed'), 'error');
    }
  };

  return (
    <div className="imp-panel" data-testid="import-panel">
      <div className="imp-panel-head">
        <span>{t('importWizard:title')}</span>
        <button
          type="button"
          title={t('importWizard:newImport')}
          aria-label={t('importWizard:newImport')}
          data-testid="import-panel-new"
          onClick={openImportTab}
        >
          +
        </button>
      </div>
      {loading && tasks.length === 0 ? (
        <div className="imp-empty">
          <span className="imp-spinner" /> {t('common:loading')}
          <div className="imp-muted">{t('importWizard:loadingTasks')}</div>
        </div>
      ) : tasks.length === 0 ? (
        <div className="imp-empty" data-testid="import-panel-empty">
          <div>{t('importWizard:noTasks')}</div>
          <div className="imp-muted">{t('importWizard:noTasksHint')}</div>
          <div className="imp-formats">
            <div>{t('importWizard:supported')}</div>
            <ul>
              <li>{t('importWizard:csvFiles')}</li>
              <li>{t('importWizard:tsvFiles')}</li>
              <li>{t('importWizard:excelFiles')}</li>
            </ul>
          </div>
        </div>
      ) : (
        <div className="imp-task-list">
          <div className="imp-panel-sub">
            {t('importWizard:recentTasks')}{' '}
            <span className="imp-badge">{t('importWizard:taskCount', { count: tasks.length })}</span>
          </div>
          {tasks.map((task) => {
            const key = TASK_STATUS_KEY[task.status];
            const statusText = key ? t(`importWizard:${key}`) : task.status;
            const icon =
              task.status === 'completed'
                ? '✓'
                : task.status === 'failed' || task.status === 'cancelled'
                  ? '✕'
                  : '◷';
            const target = `${task.targetProject ?? ''}.${task.targetTable ?? ''}`;
            const progress = Math.max(0, Math.min(100, task.progress ?? 0));
            return (
              <div
                key={task.id}
                className="imp-task"
                data-testid="import-task-card"
                data-status={task.status}
              >
                <div className="imp-task-top">
                  <span className="imp-file-name" title={task.fileName}>
                    📄 {task.fileName}
                  </span>
                  <span className={`imp-status imp-status-${task.status}`} data-testid="import-task-status">
                    {icon} {statusText}
                  </span>
                </div>
                <div className="imp-mono" title={target}>
                  {target}
                </div>
                <div className="imp-row">
                  <span className="imp-badge">{(task.fileType ?? '').toUpperCase()}</span>
                  <span className="imp-muted">{sizeInMB(task.fileSize ?? 0)}</span>
                </div>
                <div className="imp-row">
                  <span>{t('importWizard:progress')}</span>
                  <span>{progress}%</span>
                </div>
                <div className={`imp-bar imp-bar-${task.status}`}>
                  <div style={{ width: `${progress}%` }} />
                </div>
                <div className="imp-muted">{t('importWizard:started', { time: zhTime(task.createdAt) })}</div>
                {task.completedAt && (
                  <div className="imp-muted">
                    {t('importWizard:finished', { time: zhTime(task.completedAt) })}
                  </div>
                )}
                <div className="imp-task-foot">
                  <span className={`imp-badge ${task.importMode === 'new_table' ? 'imp-blue' : 'imp-green'}`}>
                    {t(
                      task.importMode === 'new_table' ? 'importWizard:badgeNew' : 'importWizard:badgeAppend',
                    )}
                  </span>
                  <span className="imp-row">
                    <button
                      type="button"
                      title={t('importWizard:viewLog')}
                      aria-label={t('importWizard:viewLog')}
                      data-testid="import-task-log"
                      onClick={() => openImportLogTab(task.id, task.fileName ?? '')}
                    >
                      ☰
                    </button>
                    <button
                      type="button"
                      title={t('importWizard:download')}
                      aria-label={t('importWizard:download')}
                      data-testid="import-task-download"
                      onClick={() => void download(task)}
                    >
                      ⤓
                    </button>
                    <button
                      type="button"
                      title={t('importWizard:delete')}
                      aria-label={t('importWizard:delete')}
                      data-testid="import-task-delete"
                      onClick={() => setDeleting(task)}
                    >
                      🗑
                    </button>
                  </span>
                </div>
                {task.error && (
                  <div className="imp-error-block" data-testid="import-task-error">
                    <strong>{t('importWizard:failedBlock')}</strong>
                    <div>{task.error}</div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title={t('importWizard:deleteConfirmTitle')}
        message={t('importWizard:deleteConfirmMessage', { name: deleting?.fileName ?? deleting?.id ?? '' })}
        confirmText={t('importWizard:deleteConfirm')}
        cancelText={t('importWizard:cancel')}
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
