import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { fileBrowserClient } from '../../api/fileBrowserClient';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useTabStore } from '../../workbench/state/tabStore';
import { formatBytes } from '../../views';
import { downloadBlob } from '../download';
import { filesFromDrop, type DroppedFile } from '../dropFiles';
import {
  formatModified,
  iconFor,
  oversized,
  renameSelection,
  validateEntryName,
  type EntryIcon,
} from '../names';
import { browserActions, useBrowserStates, type FileEntry } from '../state/browserStore';
import { useTransferQueue } from '../state/transferQueue';
import { NameDialog } from './NameDialog';
import { TransferIndicator, TransferPanel } from './TransferQueueView';
import '../fileBrowser.css';

const ICONS: Record<EntryIcon, string> = {
  folder: '📁',
  pdf: '📕',
  image: '🖼️',
  video: '🎬',
  audio: '🎵',
  sheet: '📊',
  archive: '🗜️',
  code: '🧾',
  text: '📄',
  file: '📦',
};

type Dialog =
  { kind: 'mkdir' } | { kind: 'rename'; entry: FileEntry } | { kind: 'delete'; entry: FileEntry } | null;

interface Menu {
  entry: FileEntry;
  x: number;
  y: number;
}

/** One volume: folder tree, breadcrumb, listing, and the file actions. */
export function FileBrowserTab({ tab }: TabViewProps) {
  const { t } = useTranslation('fileBrowser');
  const root = tab.fileBrowser!;
  const actions = useMemo(() => browserActions(tab.id), [tab.id]);
  const state = useBrowserStates((s) => s.browsers[tab.id]);
  const openBlobPreview = useTabStore((s) => s.openBlobPreviewTab);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [treeWidth, setTreeWidth] = useState(160);
  const picker = useRef<HTMLInputElement>(null);

  // Opening: keep a state that already shows this volume, else start afresh at initialPath.
  useEffect(() => {
    const s = useBrowserStates.getState().ensure(tab.id);
    const same =
      s.activeRoot?.rootId === root.rootId &&
      s.activeRoot.connectionId === root.connectionId &&
      s.activeRoot.project === root.project &&
      (s.entries.length > 0 || s.entriesLoading);
    if (same) return;
    actions.setActiveRoot({ ...root });
    const initialPath = (root as typeof root & { initialPath?: string }).initialPath ?? '';
    void actions.openFolder(initialPath);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.id, root.rootId, root.connectionId, root.project]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  if (!state) return null;

  const run = (work: () => Promise<unknown>) => {
    work().catch((e: unknown) => setActionError(e instanceof Error ? e.message : String(e)));
  };

  const openEntry = (entry: FileEntry) => {
    if (entry.entryType === 'directory') {
      run(() => actions.openFolder(entry.path));
      return;
    }
    run(async () => {
      const ref = await fileBrowserClient.resolveBlobRef<{
        blobRef: string;
        fileName: string;
        mimeType?: string;
        fileSize?: number;
      }>(root.rootId, entry.path, root.connectionId, root.project);
      openBlobPreview({
        blobRef: ref.blobRef,
        connectionId: root.connectionId,
        fileName: ref.fileName,
        mimeType: ref.mimeType ?? undefined,
        fileSize: ref.fileSize,
      });
    });
  };

  const preview = (entry: FileEntry) =>
    openBlobPreview({
      connectionId: root.connectionId,
      fileName: entry.name,
      mimeType: entry.mimeType ?? undefined,
      fileSize: entry.sizeBytes,
      ...(entry.blobRef
        ? { blobRef: entry.blobRef }
        : { pendingLoad: { rootId: root.rootId, path: entry.path, project: root.project } }),
    });

  const download = (entry: FileEntry) =>
    run(async () => {
      const ref = await fileBrowserClient.resolveBlobRef<{
        blobRef: string;
        fileName: string;
        fileSize?: number;
      }>(root.rootId, entry.path, root.connectionId, root.project);
      await downloadBlob(
        ref.blobRef,
        root.connectionId,
        ref.fileName || entry.name,
        ref.fileSize ?? entry.sizeBytes,
      );
    });

  const click = (entry: FileEntry, event: React.MouseEvent) => {
    if (event.ctrlKey || event.metaKey) actions.toggleSelect(entry.path);
    else actions.selectEntry(entry.path);
  };

  const uploadFiles = async (files: DroppedFile[], trackInQueue: boolean) => {
    const current = state.currentPath;
    const task = await fileBrowserClient.upload(
      root.rootId,
      current,
      root.connectionId,
      root.project,
      files.map((f) => f.file),
      files.map((f) => f.relativePath),
    );
    if (trackInQueue) {
      const queue = useTransferQueue.getState();
      for (const f of files)
        queue.addUploadTask({
          fileName: f.relativePath,
          fileSize: f.file.size,
          relativePath: f.relativePath,
          rootId: root.rootId,
          parentPath: current,
          connectionId: root.connectionId,
          project: root.project,
          taskId: task.taskId,
        });
      queue.startPolling(task.taskId);
      return;
    }
    await fileBrowserClient.waitForUpload(task.taskId);
    await actions.refresh();
  };

  const onPick = (event: React.ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? [], (file) => ({ file, relativePath: file.name }));
    event.target.value = '';
    if (files.length === 0) return;
    uploadFiles(files, false).catch((e: unknown) =>
      setActionError((e instanceof Error ? e.message : String(e)) || t('uploadFailed')),
    );
  };

  const onDrop = async (event: React.DragEvent) => {
    event.preventDefault();
    setDragging(false);
    const files = await filesFromDrop(event.dataTransfer.items, event.dataTransfer.files);
    if (files.length === 0) return;
    const big = oversized(files.map((f) => ({ relativePath: f.relativePath, size: f.file.size })));
    if (big.length > 0) {
      window.alert(`${t('tooLarge')}\n${big.join('\n')}`);
      return;
    }
    try {
      await uploadFiles(files, true);
    } catch (e) {
      window.alert(t('uploadFailedPrefix', { message: e instanceof Error ? e.message : String(e) }));
    }
  };

  const segments = state.currentPath ? state.currentPath.split('/') : [];

  // What an entry offers, the same in its row and in its context menu.
  const entryActions = (entry: FileEntry) => [
    ...(entry.entryType === 'directory'
      ? [{ id: 'open' as const, act: () => openEntry(entry) }]
      : [
          { id: 'preview' as const, act: () => preview(entry) },
          { id: 'download' as const, act: () => download(entry) },
        ]),
    { id: 'rename' as const, act: () => setDialog({ kind: 'rename', entry }) },
    { id: 'delete' as const, act: () => setDialog({ kind: 'delete', entry }) },
  ];

  const rowActions = (entry: FileEntry) =>
    entryActions(entry).map(({ id, act }) => (
      <button
        key={id}
        type="button"
        data-testid={id === 'open' ? undefined : `fb-${id}-${entry.name}`}
        onClick={act}
      >
        {t(id)}
      </button>
    ));

  const entryProps = (entry: FileEntry) => ({
    'data-testid': `fb-entry-${entry.name}`,
    'data-selected': state.selectedPaths.includes(entry.path) || undefined,
    onClick: (e: React.MouseEvent) => click(entry, e),
    onDoubleClick: () => openEntry(entry),
    onContextMenu: (e: React.MouseEvent) => {
      e.preventDefault();
      setMenu({ entry, x: e.clientX, y: e.clientY });
    },
  });

  const placeholders = state.entriesLoading && state.entries.length === 0;

  return (
    <div
      className="fb-tab"
      data-testid="file-browser-tab"
      onDragOver={(e) => {
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={(e) => void onDrop(e)}
    >
      <div className="fb-toolbar">
        <button
          type="button"
          data-testid="fb-view-toggle"
          title={state.viewMode === 'list' ? t('toGrid') : t('toList')}
          onClick={() => actions.setViewMode(state.viewMode === 'list' ? 'grid' : 'list')}
        >
          {state.viewMode === 'list' ? '▦' : '☰'}
        </button>
        <button type="button" data-testid="fb-new-folder" onClick={() => setDialog({ kind: 'mkdir' })}>
          {t('newFolder')}
        </button>
        <button type="button" data-testid="fb-upload" onClick={() => picker.current?.click()}>
          {t('upload')}
        </button>
        <input ref={picker} type="file" multiple hidden data-testid="fb-upload-input" onChange={onPick} />
        <button
          type="button"
          data-testid="fb-refresh"
          disabled={state.entriesLoading}
          onClick={() => run(actions.refresh)}
        >
          {state.entriesLoading ? <LoadingSeconds /> : t('refresh')}
        </button>
        <TransferIndicator />
      </div>
      <div className="fb-body">
        <div className="fb-tree" style={{ width: treeWidth }} data-testid="fb-tree">
          <button type="button" className="fb-tree-row" onClick={() => run(() => actions.navigateTo(''))}>
            📁 {root.displayName}
          </button>
          <TreeLevel tabId={tab.id} parent="" depth={1} />
        </div>
        <div
          className="fb-splitter"
          onPointerDown={(e) => {
            const startX = e.clientX;
            const startWidth = treeWidth;
            const move = (m: PointerEvent) =>
              setTreeWidth(Math.max(120, Math.min(400, startWidth + m.clientX - startX)));
            const up = () => {
              window.removeEventListener('pointermove', move);
              window.removeEventListener('pointerup', up);
            };
            window.addEventListener('pointermove', move);
            window.addEventListener('pointerup', up);
          }}
        />
        <div className="fb-main">
          <nav className="fb-breadcrumb" data-testid="fb-breadcrumb">
            <button type="button" onClick={() => run(() => actions.navigateTo(''))}>
              {root.displayName}
            </button>
            {segments.map((seg, i) => (
              <span key={i}>
                {' / '}
                <button
                  type="button"
                  onClick={() => run(() => actions.navigateTo(segments.slice(0, i + 1).join('/')))}
                >
                  {seg}
                </button>
              </span>
            ))}
          </nav>
          {state.error && (
            <div className="fb-error-text" data-testid="fb-listing-error">
              {state.error}
            </div>
          )}
          {state.viewMode === 'list' ? (
            <table className="fb-list" data-testid="fb-list">
              <thead>
                <tr>
                  <th style={{ width: 250 }}>{t('colName')}</th>
                  <th style={{ width: 80 }}>{t('colSize')}</th>
                  <th style={{ width: 110 }}>{t('colType')}</th>
                  <th style={{ width: 130 }}>{t('colModified')}</th>
                  <th style={{ width: 180 }}>{t('colActions')}</th>
                </tr>
              </thead>
              <tbody>
                {placeholders &&
                  Array.from({ length: 8 }, (_, i) => (
                    <tr key={i} className="fb-placeholder">
                      <td colSpan={5} />
                    </tr>
                  ))}
                {state.entries.map((entry) => (
                  <tr key={entry.path} {...entryProps(entry)}>
                    <td className="fb-name">
                      {ICONS[iconFor(entry.entryType, entry.mimeType)]} {entry.name}
                    </td>
                    <td>{entry.entryType === 'directory' ? '-' : formatBytes(entry.sizeBytes)}</td>
                    <td>{entry.entryType === 'directory' ? t('folder') : entry.mimeType || '-'}</td>
                    <td>{formatModified(entry.updatedAtMs)}</td>
                    <td className="fb-actions" onClick={(e) => e.stopPropagation()}>
                      {rowActions(entry)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          ) : (
            <div className="fb-grid" data-testid="fb-grid">
              {placeholders &&
                Array.from({ length: 8 }, (_, i) => <div key={i} className="fb-tile fb-placeholder" />)}
              {state.entries.map((entry) => (
                <div key={entry.path} className="fb-tile" {...entryProps(entry)}>
                  <div className="fb-tile-icon">{ICONS[iconFor(entry.entryType, entry.mimeType)]}</div>
                  <div className="fb-tile-name">{entry.name}</div>
                  {entry.entryType === 'file' && (
                    <div className="fb-tile-size">{formatBytes(entry.sizeBytes)}</div>
                  )}
                </div>
              ))}
            </div>
          )}
          {!state.entriesLoading && !state.error && state.entries.length === 0 && (
            <div className="fb-panel-empty" data-testid="fb-empty">
              {t('emptyFolder')}
            </div>
          )}
          {state.entriesHasMore && (
            <button
              type="button"
              className="fb-load-more"
              data-testid="fb-load-more"
              disabled={state.entriesLoading}
              onClick={() => run(actions.loadMore)}
            >
              {state.entriesLoading ? t('loadingMore') : t('loadMore')}
            </button>
          )}
        </div>
      </div>
      {dragging && (
        <div className="fb-drop-overlay" data-testid="fb-drop-overlay">
          <strong>{t('dropHere')}</strong>
          <span>{t('dropHint')}</span>
        </div>
      )}
      {menu && (
        <div className="fb-menu" style={{ left: menu.x, top: menu.y }} data-testid="fb-context-menu">
          {entryActions(menu.entry).map(({ id, act }) => (
            <button key={id} type="button" onClick={act}>
              {t(id)}
            </button>
          ))}
        </div>
      )}
      {dialog?.kind === 'mkdir' && (
        <NameDialog
          title={t('newFolder')}
          placeholder={t('folderNamePlaceholder')}
          confirmText={t('create')}
          testId="fb-mkdir-dialog"
          validate={validateEntryName}
          onCancel={() => setDialog(null)}
          onConfirm={(name) => {
            setDialog(null);
            run(() => actions.createDirectory(name));
          }}
        />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={t('rename')}
          placeholder={t('renamePlaceholder')}
          confirmText={t('confirm')}
          initial={dialog.entry.name}
          selection={dialog.entry.entryType === 'file' ? renameSelection(dialog.entry.name) : undefined}
          testId="fb-rename-dialog"
          validate={validateEntryName}
          onCancel={() => setDialog(null)}
          onConfirm={(name) => {
            const entry = dialog.entry;
            setDialog(null);
            if (name !== entry.name) run(() => actions.renameEntry(entry.path, name));
          }}
        />
      )}
      <ConfirmDialog
        open={dialog?.kind === 'delete'}
        title={
          dialog?.kind === 'delete' && dialog.entry.entryType === 'directory'
            ? t('deleteFolderTitle')
            : t('deleteFileTitle')
        }
        message={
          dialog?.kind === 'delete'
            ? [
                t('deleteMessage', { name: dialog.entry.name }),
                ...(dialog.entry.entryType === 'directory' ? [t('deleteFolderNote')] : []),
                t('irreversible'),
              ].join('\n')
            : ''
        }
        confirmText={t('delete')}
        cancelText={t('cancel')}
        variant="danger"
        onCancel={() => setDialog(null)}
        onConfirm={() => {
          if (dialog?.kind !== 'delete') return;
          const entry = dialog.entry;
          setDialog(null);
          run(() => actions.deleteEntry(entry.path));
        }}
      />
      {actionError && (
        <div className="fb-action-error" data-testid="fb-action-error">
          <span>{actionError}</span>
          <button type="button" onClick={() => setActionError(null)}>
            ✕
          </button>
        </div>
      )}
      <TransferPanel />
    </div>
  );
}

/** The whole seconds since a load began, counted from when this appears. */
function LoadingSeconds() {
  const [start] = useState(() => Date.now());
  const [now, setNow] = useState(start);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return <>⟳ {Math.floor((now - start) / 1000)}s</>;
}

function TreeLevel({ tabId, parent, depth }: { tabId: string; parent: string; depth: number }) {
  const folders = useBrowserStates((s) => s.browsers[tabId]?.treeEntries[parent]);
  const expanded = useBrowserStates((s) => s.browsers[tabId]?.expandedPaths);
  const actions = useMemo(() => browserActions(tabId), [tabId]);
  if (!folders || !expanded?.includes(parent)) return null;
  return (
    <>
      {folders.map((f) => (
        <div key={f.path}>
          <button
            type="button"
            className="fb-tree-row"
            style={{ paddingLeft: Math.min(depth, 10) * 12 }}
            data-testid={`fb-tree-${f.path}`}
            onClick={() => void actions.toggleTreeNode(f.path)}
            onDoubleClick={() => void actions.navigateTo(f.path)}
          >
            {expanded.includes(f.path) ? '▾' : '▸'} {f.name}
          </button>
          <TreeLevel tabId={tabId} parent={f.path} depth={depth + 1} />
        </div>
      ))}
    </>
  );
}
