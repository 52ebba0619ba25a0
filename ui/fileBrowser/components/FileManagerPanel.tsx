import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { fileBrowserClient } from '../../api/fileBrowserClient';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { IconButton } from '../../workbench/components/IconButton';
import { validateVolumeName } from '../names';
import '../fileBrowser.css';

interface RootRecord {
  rootId: string;
  displayName: string;
}

/** The volumes of the current connection and project, and the dialog that creates one. */
export function FileManagerPanel() {
  const { t } = useTranslation(['fileBrowser', 'common']);
  const context = useConnectionStore((s) => s.currentContext);
  const connectionName = useConnectionStore(
    (s) => s.connections.find((c) => c.id === s.currentContext?.connectionId)?.name,
  );
  const openTab = useTabStore((s) => s.openFileBrowserTab);
  // Roots with the context they belong to, so another context's list never shows.
  const [loaded, setLoaded] = useState<{ key: string; roots: RootRecord[] }>({ key: '', roots: [] });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const request = useRef(0);

  // State changes only when the answer arrives; a newer request makes an older answer moot.
  const fetchRoots = useCallback(() => {
    if (!context) return Promise.resolve();
    const mine = ++request.current;
    const key = `${context.connectionId}\u0000${context.projectName}`;
    return fileBrowserClient.listRoots<RootRecord>(context.connectionId, context.projectName).then(
      (list) => {
        if (mine !== request.current) return;
        setLoaded({ key, roots: list });
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (mine !== request.current) return;
        setError(e instanceof Error ? e.message : String(e));
        setLoading(false);
      },
    );
  }, [context]);

  const load = useCallback(() => {
    setLoading(true);
    setError(null);
    return fetchRoots();
  }, [fetchRoots]);

  useEffect(() => {
    void fetchRoots();
  }, [fetchRoots]);
  const contextKey = context ? `${context.connectionId}\u0000${context.projectName}` : '';
  const roots = context && loaded.key === contextKey ? loaded.roots : [];

  if (!context) {
    return (
      <div className="fb-panel" data-testid="file-manager-panel">
        <div className="fb-panel-empty">{t('selectConnection')}</div>
      </div>
    );
  }

  const open = (root: RootRecord) =>
    openTab({
      rootId: root.rootId,
      connectionId: context.connectionId,
      project: context.projectName,
      displayName: root.displayName,
    });

  return (
    <div className="fb-panel" data-testid="file-manager-panel">
      <div className="fb-panel-header">
        <span className="fb-panel-context">
          {connectionName ?? context.connectionId} / {context.projectName}
        </span>
        <IconButton
          icon="plus"
          label={t('createVolumeTitle')}
          testId="file-manager-new-volume"
          onClick={() => setCreating(true)}
        />
        <IconButton
          icon="refresh"
          label={t('refresh')}
          testId="file-manager-refresh"
          onClick={() => void load()}
        />
      </div>
      {error ? (
        <div className="fb-panel-error" data-testid="file-manager-error">
          <span>{error}</span>
          <button type="button" className="conn-link" onClick={() => void load()}>
            {t('retry')}
          </button>
        </div>
      ) : (loading || loaded.key !== contextKey) && roots.length === 0 ? (
        <div className="fb-panel-empty">{t('common:loading')}</div>
      ) : roots.length === 0 ? (
        <div className="fb-panel-empty" data-testid="file-manager-empty">
          <span>{t('noVolumes')}</span>
          <button
            type="button"
            className="conn-link"
            data-testid="file-manager-new-volume-empty"
            onClick={() => setCreating(true)}
          >
            {t('newVolume')}
          </button>
        </div>
      ) : (
        <ul className="fb-root-list">
          {roots.map((r) => (
            <li key={r.rootId}>
              <button type="button" data-testid={`file-manager-root-${r.rootId}`} onClick={() => open(r)}>
                <span className="fb-root-name">{r.displayName}</span>
                <span className="fb-root-id">{r.rootId}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {creating && (
        <CreateVolumeDialog
          onCancel={() => setCreating(false)}
          onCreate={async (name, mode) => {
            setCreating(false);
            try {
              await fileBrowserClient.createRoot(context.connectionId, context.projectName, name, mode);
            } catch (e) {
              setError(e instanceof Error ? e.message : String(e));
              return;
            }
            await load();
          }}
        />
      )}
    </div>
  );
}

function CreateVolumeDialog({
  onCancel,
  onCreate,
}: {
  onCancel: () => void;
  onCreate: (name: string, mode: 'append' | 'managed') => void;
}) {
  const { t } = useTranslation('fileBrowser');
  const [mode, setMode] = useState<'append' | 'managed'>('append');
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const problem = validateVolumeName(name);
    if (problem) setError(problem);
    else onCreate(name, mode);
  };
  const modes = [
    { id: 'append' as const, label: t('appendMode'), desc: t('appendModeDesc') },
    { id: 'managed' as const, label: t('managedMode'), desc: t('managedModeDesc') },
  ];
  return (
    <div className="wb-backdrop top" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        className="wb-dialog fb-name-dialog"
        role="dialog"
        aria-modal="true"
        data-testid="create-volume-dialog"
      >
        <div className="wb-dialog-header">
          <span>{t('createVolumeTitle')}</span>
        </div>
        <div className="wb-dialog-body">
          <div className="fb-modes">
            {modes.map((m) => (
              <button
                key={m.id}
                type="button"
                className={mode === m.id ? 'active' : ''}
                data-testid={`create-volume-mode-${m.id}`}
                onClick={() => setMode(m.id)}
              >
                <strong>{m.label}</strong>
                <span>{m.desc}</span>
              </button>
            ))}
          </div>
          <div className="wb-field fb-prefixed">
            <span className="fb-prefix">fs_</span>
            <input
              autoFocus
              value={name}
              placeholder="my_files"
              data-testid="create-volume-name"
              onChange={(e) => {
                setName(e.target.value.toLowerCase());
                setError(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') submit();
                else if (e.key === 'Escape') onCancel();
              }}
            />
          </div>
          {error && (
            <span className="fb-field-error" data-testid="create-volume-error">
              {t(error)}
            </span>
          )}
          <div className="wb-hint">{t('willCreate', { table: `fs_${name || '...'}` })}</div>
        </div>
        <div className="wb-dialog-footer">
          <button type="button" className="wb-secondary-button" onClick={onCancel}>
            {t('cancel')}
          </button>
          <button
            type="button"
            className="wb-primary-button"
            data-testid="create-volume-confirm"
            onClick={submit}
          >
            {t('create')}
          </button>
        </div>
      </div>
    </div>
  );
}
