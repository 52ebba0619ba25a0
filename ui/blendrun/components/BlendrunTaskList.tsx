import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { useBlendrunStore } from '../state/blendrunStore';
import type { BlendrunTask } from '../state/types';
import '../blendrun.css';

const STATUS_ICON: Record<string, string> = {
  draft: '📝',
  publishing: '⏳',
  running: '⏳',
  success: '✅',
  failed: '❌',
};

export function statusText(t: (key: string) => string, status: string): string {
  return ['draft', 'publishing', 'running', 'success', 'failed'].includes(status)
    ? t(`status.${status}`)
    : status;
}

function displayName(task: BlendrunTask, fallback: string): string {
  return task.name || task.tableName || fallback;
}

/** The sidebar list of Blendrun tasks (a beta section), refreshed every 10 s while shown. */
export function BlendrunTaskList() {
  const { t } = useTranslation('blendrun');
  const tasks = useBlendrunStore((s) => s.tasks);
  const loading = useBlendrunStore((s) => s.tasksLoading);
  const context = useConnectionStore((s) => s.currentContext);
  const openTab = useTabStore((s) => s.openBlendrunTaskTab);
  const [deleting, setDeleting] = useState<BlendrunTask | null>(null);

  useEffect(() => {
    const load = () => void useBlendrunStore.getState().loadTasks();
    load();
    const timer = setInterval(load, 10_000);
    return () => clearInterval(timer);
  }, []);

  const create = async () => {
    if (!context) {
      addToast(t('selectContextFirst'), 'error');
      return;
    }
    try {
      const id = await useBlendrunStore
        .getState()
        .createTask({ connectionId: context.connectionId, project: context.projectName });
      openTab(id, t('untitled'));
      addToast(t('taskCreated'), 'success');
    } catch {
      addToast(t('createFailed'), 'error');
    }
  };

  // Deleting asks first: a task's pipeline cannot be brought back.
  const remove = async (task: BlendrunTask) => {
    setDeleting(null);
    try {
      await useBlendrunStore.getState().deleteTask(task.id);
      const tabs = useTabStore.getState();
      for (const tab of tabs.tabs.filter((x) => x.type === 'blendrun-task' && x.blendrunTaskId === task.id))
        tabs.closeTab(tab.id);
      addToast(t('taskDeleted'), 'success');
    } catch {
      addToast(t('deleteFailed'), 'error');
    }
  };

  return (
    <div className="br-list" data-testid="blendrun-task-list">
      <div className="br-list-header">
        <span>{t('title')}</span>
        <button
          type="button"
          className="wb-icon-button"
          title={t('newTask')}
          data-testid="blendrun-new-task"
          onClick={() => void create()}
        >
          +
        </button>
      </div>
      {loading && tasks.length === 0 ? (
        <div className="br-empty">
          <span className="br-spinner" />
          <div>{t('common:loading')}</div>
          <div>{t('fetchingTasks')}</div>
        </div>
      ) : tasks.length === 0 ? (
        <div className="br-empty">
          <div>{t('noTasks')}</div>
          <div>{t('noTasksHint')}</div>
          <div className="br-note">{t('noTasksNote')}</div>
        </div>
      ) : (
        <>
          <div className="br-list-sub">
            <span>{t('taskList')}</span>
            <span>{t('taskCount', { n: tasks.length })}</span>
          </div>
          {tasks.map((task) => (
            <div
              key={task.id}
              className="br-card"
              role="button"
              tabIndex={0}
              data-testid="blendrun-task-card"
              onClick={() => openTab(task.id, displayName(task, t('untitled')))}
              onKeyDown={(e) => e.key === 'Enter' && openTab(task.id, displayName(task, t('untitled')))}
            >
              <div className="br-card-title">{displayName(task, t('untitled'))}</div>
              {task.name && task.tableName ? (
                <div className="br-card-line">{t('tableLabel', { table: task.tableName })}</div>
              ) : null}
              <div className="br-card-line">
                <span>
                  {STATUS_ICON[task.status] ?? '•'} {statusText(t, task.status)}
                </span>
                <span>{new Date(task.createdAt).toLocaleString()}</span>
              </div>
              <button
                type="button"
                className="wb-icon-button br-card-delete"
                title={t('deleteTask')}
                data-testid="blendrun-delete-task"
                onClick={(e) => {
                  e.stopPropagation();
                  setDeleting(task);
                }}
              >
                🗑
              </button>
            </div>
          ))}
        </>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title={t('deleteTask')}
        message={t('deleteConfirm', { name: deleting ? displayName(deleting, t('untitled')) : '' })}
        onConfirm={() => deleting && void remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
