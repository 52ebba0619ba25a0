import { lazy, Suspense, useEffect, useState } from 'react';
import { displayServerText } from '../../i18n/serverTexts';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { Icon } from '../../workbench/components/icons';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import { onFileSaved } from '../files/sqlFileStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';
import { useVersionHistoryStore, versionAge, type FileVersion } from './versionStore';
import './versions.css';

// The diff view brings Monaco with it; it loads the first time a comparison opens.
const VersionDiffDialog = lazy(() =>
  import('./VersionDiffDialog').then((m) => ({ default: m.VersionDiffDialog })),
);

interface PendingAction {
  kind: 'restore' | 'delete';
  version: FileVersion;
}

function useActiveFilePath(): string {
  return useTabStore((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab?.type === 'file' ? tab.fileId : '';
  });
}

/**
 * A run posts the file's text, and the backend snapshots it before executing; the list is read
 * again once the job is submitted and once it has ended.
 */
function useReloadAfterRuns(path: string, reload: (path: string) => unknown): void {
  useEffect(() => {
    if (!path) return undefined;
    return useQueryExecutionStore.subscribe((state, previous) => {
      const now = state.latestExecution;
      const before = previous.latestExecution;
      if (!now) return;
      const submitted = !!now.instanceId && (now.id !== before?.id || !before.instanceId);
      const ended = now.status !== 'running' && (now.id !== before?.id || before.status === 'running');
      if (submitted || ended) reload(path);
    });
  }, [path, reload]);
}

export function VersionHistoryPanel() {
  const { t } = useTranslation('versionHistory');
  const path = useActiveFilePath();
  const versions = useVersionHistoryStore((s) => s.versions);
  const loading = useVersionHistoryStore((s) => s.loading);
  const loadVersions = useVersionHistoryStore((s) => s.loadVersions);
  const clearVersions = useVersionHistoryStore((s) => s.clearVersions);
  const [pending, setPending] = useState<PendingAction | null>(null);
  const [comparing, setComparing] = useState<FileVersion | null>(null);

  useEffect(() => {
    if (path) void loadVersions(path);
    else clearVersions();
  }, [path, loadVersions, clearVersions]);
  useReloadAfterRuns(path, loadVersions);
  useEffect(
    () =>
      onFileSaved((saved) => {
        if (saved === path) void loadVersions(path);
      }),
    [path, loadVersions],
  );

  const confirm = async () => {
    const action = pending;
    setPending(null);
    if (!action) return;
    const store = useVersionHistoryStore.getState();
    if (action.kind === 'restore') {
      const ok = await store.restoreVersion(action.version.id, path);
      addToast(ok ? t('restoreSuccess') : t('restoreFailed'), ok ? 'success' : 'error');
    } else {
      const ok = await store.deleteVersion(action.version.id);
      addToast(ok ? t('deleteSuccess') : t('deleteFailed'), ok ? 'info' : 'error');
    }
  };

  let body;
  if (!path) body = <div className="vh-empty">{t('noFileOpen')}</div>;
  else if (loading && versions.length === 0)
    body = (
      <div className="vh-empty" data-testid="version-history-loading">
        <span className="vh-spinner" />
      </div>
    );
  else if (versions.length === 0) body = <div className="vh-empty">{t('noVersions')}</div>;
  else
    body = (
      <>
        <div className="vh-hint">{t('doubleClickHint')}</div>
        <ul className="vh-list">
          {versions.map((v) => (
            <li
              key={v.id}
              className="vh-row"
              data-testid="version-row"
              data-version={v.versionNumber}
              onDoubleClick={() => setComparing(v)}
            >
              <div className="vh-line">
                <span className={`vh-badge ${v.snapshotType === 'manual' ? 'manual' : 'pre'}`}>
                  {v.snapshotType === 'manual' ? t('manual') : t('preExecution')}
                </span>
                <span className="vh-number">v{v.versionNumber}</span>
                <span className="vh-age" title={new Date(v.createdAt).toLocaleString()}>
                  {versionAge(v.createdAt)}
                </span>
              </div>
              {v.description && <div className="vh-description">{displayServerText(v.description)}</div>}
              <div className="vh-actions">
                <button
                  type="button"
                  data-testid="version-restore"
                  onClick={() => setPending({ kind: 'restore', version: v })}
                >
                  {t('restore')}
                </button>
                <button
                  type="button"
                  data-testid="version-delete"
                  onClick={() => setPending({ kind: 'delete', version: v })}
                >
                  {t('delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      </>
    );

  // The sidebar's header names the section; this row names the file it follows.
  return (
    <div className="vh-panel" data-testid="version-history" aria-label={t('title')}>
      <header className="vh-header">
        <span className="vh-file" title={path}>
          {path ? path.slice(path.lastIndexOf('/') + 1) : ''}
        </span>
        <button
          type="button"
          title={t('refresh')}
          data-testid="version-history-refresh"
          disabled={!path}
          onClick={() => void loadVersions(path)}
        >
          <Icon name="refresh" size={14} />
        </button>
      </header>
      {body}
      <ConfirmDialog
        open={pending !== null}
        title={pending?.kind === 'restore' ? t('restoreConfirm') : t('deleteConfirm')}
        message={
          pending?.kind === 'restore'
            ? t('restoreConfirmMessage', { version: pending.version.versionNumber })
            : t('deleteConfirmMessage', { version: pending?.version.versionNumber })
        }
        variant={pending?.kind === 'restore' ? 'warning' : 'danger'}
        confirmText={pending?.kind === 'restore' ? t('restore') : t('delete')}
        onConfirm={() => void confirm()}
        onCancel={() => setPending(null)}
      />
      {comparing && (
        <Suspense fallback={null}>
          <VersionDiffDialog version={comparing} path={path} onClose={() => setComparing(null)} />
        </Suspense>
      )}
    </div>
  );
}
