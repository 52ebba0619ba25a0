import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { Icon } from '../../workbench/components/icons';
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

function SqlRows({
  nodes,
  depth,
  expanded,
  toggle,
  onDelete,
  onInfo,
}: {
  nodes: SqlNode[];
  depth: number;
  expanded: ReadonlySet<string>;
  toggle: (path: string) => void;
  onDelete: (d: PendingDelete) => void;
  onInfo: (node: SqlNode) => void;
}) {
  const files = useConnectionStore((s) => s.files);
  const activeFileId = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.fileId ?? '');
  return (
    <>
      {nodes.map((node) => {
        const isFolder = node.type === 'folder';
        const modified = !isFolder && files.some((f) => f.id === node.path && f.modified === true);
        return (
          <div key={node.path}>
            <div
              className={`ex-row ${!isFolder && activeFileId === node.path ? 'active' : ''}`}
              style={{ paddingLeft: 8 + depth * 12 }}
              data-testid={isFolder ? 'explorer-folder' : 'explorer-file'}
              data-path={node.path}
              onClick={() =>
                isFolder
                  ? toggle(node.path)
                  : void openFile({ path: node.path, name: node.name, content: '' })
              }
            >
              <span className="ex-icon">
                {isFolder ? expanded.has(node.path) ? '▾' : '▸' : <Icon name="file" size={13} />}
              </span>
              <span className="ex-name">{node.name}</span>
              {modified && (
                <span className="ex-modified" data-testid="explorer-modified-dot" title="未保存" />
              )}
              {isFolder && (
                <span className="ex-count">
                  {(node.children ?? []).filter((c) => c.type === 'file').length}
                </span>
              )}
              <span className="ex-actions">
                <button
                  type="button"
                  title="查看信息"
                  onClick={(e) => {
                    e.stopPropagation();
                    onInfo(node);
                  }}
                >
                  ⓘ
                </button>
                <button
                  type="button"
                  title={isFolder ? '删除文件夹' : '删除'}
                  data-testid="explorer-delete"
                  onClick={(e) => {
                    e.stopPropagation();
                    onDelete({
                      area: 'sql',
                      kind: isFolder ? 'folder' : 'file',
                      path: node.path,
                      name: node.name,
                    });
                  }}
                >
                  <Icon name="trash" size={13} />
                </button>
              </span>
            </div>
            {isFolder && expanded.has(node.path) && (
              <SqlRows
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

function WorkspaceRows({
  nodes,
  depth,
  expanded,
  toggle,
  onDelete,
  onInfo,
}: {
  nodes: WorkspaceNode[];
  depth: number;
  expanded: ReadonlySet<string>;
  toggle: (path: string) => void;
  onDelete: (d: PendingDelete) => void;
  onInfo: (node: WorkspaceNode) => void;
}) {
  const openWorkspaceFileTab = useTabStore((s) => s.openWorkspaceFileTab);
  return (
    <>
      {nodes.map((node) => {
        const isFolder = node.type === 'directory';
        return (
          <div key={node.path}>
            <div
              className="ex-row"
              style={{ paddingLeft: 8 + depth * 12 }}
              data-testid={isFolder ? 'workspace-folder' : 'workspace-file'}
              data-path={node.path}
              onClick={() =>
                isFolder ? toggle(node.path) : openWorkspaceFileTab(node.path, workspaceFileFormat(node.path))
              }
            >
              <span className="ex-icon">
                {isFolder ? expanded.has(node.path) ? '▾' : '▸' : <Icon name="file" size={13} />}
              </span>
              <span className="ex-name">{node.name}</span>
              {node.readOnly && <span title="只读">🔒</span>}
              {isFolder && (
                <span className="ex-count">
                  {(node.children ?? []).filter((c) => c.type !== 'directory').length}
                </span>
              )}
              <span className="ex-actions">
                <button
                  type="button"
                  title="查看信息"
                  onClick={(e) => {
                    e.stopPropagation();
                    onInfo(node);
                  }}
                >
                  ⓘ
                </button>
                {!node.readOnly && (
                  <button
                    type="button"
                    title={isFolder ? '删除文件夹' : '删除'}
                    onClick={(e) => {
                      e.stopPropagation();
                      onDelete({
                        area: 'workspace',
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
              <WorkspaceRows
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
    const move = (e: PointerEvent) => {
      let next = clampSplitRatio((e.clientY - box.top) / box.height);
      const minRatio = MIN_SECTION_PX / box.height;
      next = Math.min(Math.max(next, minRatio), 1 - minRatio);
      setRatio(next);
      localStorage.setItem(SPLIT_RATIO_KEY, String(next));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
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

  const sqlInfo = (node: SqlNode) =>
    openFileInfoTab({
      name: node.name,
      path: node.path,
      type: node.type === 'folder' ? 'folder' : 'file',
      size: node.type === 'folder' ? (node.children ?? []).length : node.size,
      lastModified: node.lastModified,
      area: 'sql',
      rootPath: sqlDirectory,
    });
  const wsInfo = (node: WorkspaceNode) =>
    openFileInfoTab({
      name: node.name,
      path: node.path,
      type: node.type === 'directory' ? 'folder' : 'file',
      size: node.type === 'directory' ? (node.children ?? []).length : node.size,
      lastModified: node.lastModified,
      area: 'workspace',
      rootPath: workspace.workspaceRootPath,
    });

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
            <SqlRows
              nodes={tree?.children ?? []}
              depth={1}
              expanded={sqlExpanded}
              toggle={toggleSql}
              onDelete={setPending}
              onInfo={sqlInfo}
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
              <div className="ex-empty">暂无工作区文件</div>
            ) : (
              <WorkspaceRows
                nodes={workspace.workspaceTree?.children ?? []}
                depth={1}
                expanded={wsExpanded}
                toggle={toggleWs}
                onDelete={setPending}
                onInfo={wsInfo}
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
