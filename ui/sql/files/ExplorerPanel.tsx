import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { translate, useT } from '../../i18n';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { Icon } from '../../workbench/components/icons';
import { followPointer } from '../../workbench/components/followPointer';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useLayoutStore } from '../../workbench/state/layoutStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { deleteFile, deleteSqlFolder, openFile, refreshFileTree } from './sqlFileStore';
import { useWorkspaceStore, workspaceFileFormat, type WorkspaceNode } from './workspaceStore';
import './explorer.css';

export const SPLIT_RATIO_KEY = 'explorer-split-ratio';
const MIN_SECTION_PX = 80;

export function clampSplitRatio(value: number): number {
  return Math.min(0.85, Math.max(0.15, value));
}

function storedRatio(): number {
  const value = Number(localStorage.getItem(SPLIT_RATIO_KEY));
  return Number.isFinite(value) && value > 0 ? clampSplitRatio(value) : 0.5;
}

interface SqlNode {
  name: string;
  path: string;
  type: string;
  size?: number;
  lastModified?: number;
  children?: SqlNode[];
}

function countFiles(node: SqlNode | undefined): number {
  return (node?.children ?? []).reduce((n, c) => n + (c.type === 'file' ? 1 : countFiles(c)), 0);
}

interface PendingDelete {
  area: 'sql' | 'workspace';
  kind: 'file' | 'folder';
  path: string;
  name: string;
}

interface TreeNode<N> {
  name: string;
  path: string;
  type: string;
  children?: N[];
}

/** How one of the two trees tells folders apart, opens a file and marks its rows. */
interface TreeKind<N extends TreeNode<N>> {
  area: PendingDelete['area'];
  testIdPrefix: 'explorer' | 'workspace';
  isFolder: (node: N) => boolean;
  open: (node: N) => void;
  isActive?: (node: N) => boolean;
  marker?: (node: N) => ReactNode;
  canDelete?: (node: N) => boolean;
  deleteTestId?: string;
}

function TreeRows<N extends TreeNode<N>>({
  kind,
  nodes,
  depth,
  expanded,
  toggle,
  onDelete,
  onInfo,
}: {
  kind: TreeKind<N>;
  nodes: N[];
  depth: number;
  expanded: ReadonlySet<string>;
  toggle: (path: string) => void;
  onDelete: (d: PendingDelete) => void;
  onInfo: (node: N) => void;
}) {
  const tr = useT();
  return (
    <>
      {nodes.map((node) => {
        const isFolder = kind.isFolder(node);
        return (
          <div key={node.path}>
            <div
              className={`ex-row ${!isFolder && kind.isActive?.(node) ? 'active' : ''}`}
              style={{ paddingLeft: 8 + depth * 12 }}
              data-testid={`${kind.testIdPrefix}-${isFolder ? 'folder' : 'file'}`}
              data-path={node.path}
              onClick={() => (isFolder ? toggle(node.path) : kind.open(node))}
            >
              <span className="ex-icon">
                {isFolder ? expanded.has(node.path) ? '▾' : '▸' : <Icon name="file" size={13} />}
              </span>
              <span className="ex-name">{node.name}</span>
              {kind.marker?.(node)}
              {isFolder && (
                <span className="ex-count">
                  {(node.children ?? []).filter((c) => !kind.isFolder(c)).length}
                </span>
              )}
              <span className="ex-actions">
                <button
                  type="button"
                  title={tr('fileInfo.viewInfo')}
                  onClick={(e) => {
                    e.stopPropagation();
                    onInfo(node);
                  }}
                >
                  ⓘ
                </button>
                {(kind.canDelete?.(node) ?? true) && (
                  <button
                    type="button"
                    title={isFolder ? tr('confirm.deleteFolder') : tr('common.delete')}
                    data-testid={kind.deleteTestId}
                    onClick={(e) => {
                      e.stopPropagation();
                      onDelete({
                        area: kind.area,
                        kind: isFolder ? 'folder' : 'file',
                        path: node.path,
                        name: node.name,
                      });
                    }}
                  >
                    <Icon name="trash" size={13} />
                  </button>
                )}
              </span>
            </div>
            {isFolder && expanded.has(node.path) && (
              <TreeRows
                kind={kind}
                nodes={node.children ?? []}
                depth={depth + 1}
                expanded={expanded}
                toggle={toggle}
                onDelete={onDelete}
                onInfo={onInfo}
              />
            )}
          </div>
        );
      })}
    </>
  );
}

function useExpanded(
  initial: string[],
): [ReadonlySet<string>, (path: string) => void, (path: string) => void] {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set(initial));
  const toggle = useCallback(
    (path: string) =>
      setExpanded((s) => {
        const next = new Set(s);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return next;
      }),
    [],
  );
  const open = useCallback(
    (path: string) => setExpanded((s) => (s.has(path) ? s : new Set([...s, path]))),
    [],
  );
  return [expanded, toggle, open];
}

/** SQL scripts above, the AI workspace below, split at a stored ratio. */
export function ExplorerPanel() {
  const { t } = useTranslation(['sidebar', 'common', 'confirm']);
  const tree = useConnectionStore((s) => s.fileTree) as SqlNode | null;
  const sqlDirectory = useConnectionStore((s) => s.sqlDirectory);
  const workspace = useWorkspaceStore();
  const openFileInfoTab = useTabStore((s) => s.openFileInfoTab);
  const openWorkspaceFileTab = useTabStore((s) => s.openWorkspaceFileTab);
  const activeFileId = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.fileId ?? '');
  const files = useConnectionStore((s) => s.files);
  const setNewFileOpen = useLayoutStore((s) => s.setNewFileDialogOpen);
  const [ratio, setRatio] = useState(storedRatio);
  const [refreshing, setRefreshing] = useState(false);
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [sqlExpanded, toggleSql] = useExpanded(['']);
  const [wsExpanded, toggleWs, openWs] = useExpanded([]);
  const container = useRef<HTMLDivElement>(null);
  const autoExpanded = useRef(false);

  useEffect(() => {
    if (!workspace.workspaceTree && !workspace.workspaceLoading) void workspace.loadWorkspaceTree();
    // Loaded once when the panel first shows; the refresh button loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (!autoExpanded.current && (workspace.workspaceTree?.children?.length ?? 0) > 0) {
      autoExpanded.current = true;
      openWs('');
    }
  }, [workspace.workspaceTree, openWs]);

  const onDividerDown = (event: React.PointerEvent) => {
    event.preventDefault();
    const box = container.current?.getBoundingClientRect();
    if (!box) return;
    followPointer((e) => {
      let next = clampSplitRatio((e.clientY - box.top) / box.height);
      const minRatio = MIN_SECTION_PX / box.height;
      next = Math.min(Math.max(next, minRatio), 1 - minRatio);
      setRatio(next);
      localStorage.setItem(SPLIT_RATIO_KEY, String(next));
    });
  };

  const confirmDelete = () => {
    const p = pending;
    setPending(null);
    if (!p) return;
    if (p.area === 'sql') void (p.kind === 'file' ? deleteFile(p.path) : deleteSqlFolder(p.path));
    else
      void (p.kind === 'file'
        ? workspace.deleteWorkspaceFile(p.path)
        : workspace.deleteWorkspaceFolder(p.path));
  };

  const showInfo = <N extends TreeNode<N> & { size?: number; lastModified?: number }>(
    node: N,
    isFolder: boolean,
    area: PendingDelete['area'],
    rootPath: string,
  ) =>
    openFileInfoTab({
      name: node.name,
      path: node.path,
      type: isFolder ? 'folder' : 'file',
      size: isFolder ? (node.children ?? []).length : node.size,
      lastModified: node.lastModified,
      area,
      rootPath,
    });

  const sqlKind: TreeKind<SqlNode> = {
    area: 'sql',
    testIdPrefix: 'explorer',
    isFolder: (node) => node.type === 'folder',
    open: (node) => void openFile({ path: node.path, name: node.name, content: '' }),
    isActive: (node) => activeFileId === node.path,
    marker: (node) =>
      node.type !== 'folder' &&
      files.some((f) => f.id === node.path && f.modified === true) && (
        <span
          className="ex-modified"
          data-testid="explorer-modified-dot"
          title={translate('explorer.unsaved')}
        />
      ),
    deleteTestId: 'explorer-delete',
  };
  const wsKind: TreeKind<WorkspaceNode> = {
    area: 'workspace',
    testIdPrefix: 'workspace',
    isFolder: (node) => node.type === 'directory',
    open: (node) => openWorkspaceFileTab(node.path, workspaceFileFormat(node.path)),
    marker: (node) => node.readOnly && <span title={translate('explorer.readOnly')}>🔒</span>,
    canDelete: (node) => !node.readOnly,
  };

  return (
    <div className="ex-panel" ref={container} data-testid="explorer-panel">
      <section className="ex-section" style={{ flexBasis: `${ratio * 100}%`, minHeight: MIN_SECTION_PX }}>
        <header className="ex-header">
          <span>{t('sidebar:sqlScripts')}</span>
          <button
            type="button"
            title={t('sidebar:refreshFileList')}
            className={refreshing ? 'spinning' : ''}
            data-testid="explorer-refresh"
            onClick={() => {
              setRefreshing(true);
              void refreshFileTree().finally(() => setRefreshing(false));
            }}
          >
            ⟳
          </button>
          <button
            type="button"
            title={t('common:newFile')}
            data-testid="explorer-new-file"
            onClick={() => setNewFileOpen(true)}
          >
            ＋
          </button>
        </header>
        <div className="ex-tree">
          <div
            className="ex-row"
            title={sqlDirectory}
            onClick={() => toggleSql('')}
            data-testid="explorer-sql-root"
          >
            <span className="ex-icon">{sqlExpanded.has('') ? '▾' : '▸'}</span>
            <span className="ex-name">SQL</span>
            <span className="ex-count">{countFiles(tree ?? undefined)}</span>
          </div>
          {sqlExpanded.has('') && (
            <TreeRows
              kind={sqlKind}
              nodes={tree?.children ?? []}
              depth={1}
              expanded={sqlExpanded}
              toggle={toggleSql}
              onDelete={setPending}
              onInfo={(node) => showInfo(node, node.type === 'folder', 'sql', sqlDirectory)}
            />
          )}
        </div>
      </section>
      <div
        className="ex-divider"
        role="separator"
        data-testid="explorer-divider"
        onPointerDown={onDividerDown}
      />
      <section className="ex-section" style={{ flex: 1, minHeight: MIN_SECTION_PX }}>
        <header className="ex-header">
          <span>{t('sidebar:aiWorkspace')}</span>
          <button
            type="button"
            title={t('sidebar:refreshFileList')}
            className={workspace.workspaceLoading ? 'spinning' : ''}
            data-testid="workspace-refresh"
            onClick={() => void workspace.refreshWorkspaceTree()}
          >
            ⟳
          </button>
        </header>
        <div className="ex-tree">
          <div className="ex-row" title={workspace.workspaceRootPath} onClick={() => toggleWs('')}>
            <span className="ex-icon">{wsExpanded.has('') ? '▾' : '▸'}</span>
            <span className="ex-name">Workspace</span>
          </div>
          {wsExpanded.has('') &&
            ((workspace.workspaceTree?.children?.length ?? 0) === 0 ? (
              <div className="ex-empty">{translate('explorer.emptyWorkspace')}</div>
            ) : (
              <TreeRows
                kind={wsKind}
                nodes={workspace.workspaceTree?.children ?? []}
                depth={1}
                expanded={wsExpanded}
                toggle={toggleWs}
                onDelete={setPending}
                onInfo={(node) =>
                  showInfo(node, node.type === 'directory', 'workspace', workspace.workspaceRootPath)
                }
              />
            ))}
        </div>
      </section>
      <ConfirmDialog
        open={pending !== null}
        title={pending?.kind === 'folder' ? t('confirm:deleteFolder') : t('confirm:deleteFile')}
        message={
          pending?.kind === 'folder'
            ? t('confirm:deleteFolderMessage', { name: pending?.name })
            : t('confirm:deleteFileMessage', { name: pending?.name })
        }
        confirmText={t('confirm:delete')}
        cancelText={t('confirm:cancel')}
        variant="danger"
        onConfirm={confirmDelete}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
