import { useEffect, useRef } from 'react';
import { displayServerText } from '../../i18n/serverTexts';
import { useTranslation } from 'react-i18next';
import { isExpandable, groupIdOfLoadMore, useCatalogStore, type CatalogNode } from '../state/catalogStore';
import { useConnectionStore, type ConnectionRecord } from '../state/connectionStore';
import { Icon, type IconName } from '../components/icons';
import { IconButton } from '../components/IconButton';
import { copyName, generateSelectQuery, openTableDetails } from './catalogActions';
import './catalog.css';

const KIND_ICONS: Record<CatalogNode['type'], IconName> = {
  project: 'database',
  schema: 'schema',
  'table-group': 'folder',
  table: 'table',
  'partition-group': 'partition',
  column: 'column',
  'partition-column': 'partition',
  'load-more': 'more',
};

function Spinner() {
  return <span className="cat-spinner" aria-hidden="true" />;
}

/** The schema a node's requests are about: its own name for a schema, else what it or its parents say. */
function schemaInEffect(node: CatalogNode, parentSchema: string | undefined): string | undefined {
  if (node.type === 'schema') return node.name;
  return node.metadata?.schema ?? parentSchema;
}

interface NodeContext {
  connectionId: string;
  project: string;
}

function NodeBadge({ node }: { node: CatalogNode }) {
  if (node.type === 'column' || node.type === 'partition-column') {
    const dataType = node.metadata?.dataType;
    return dataType ? <span className="cat-badge">{dataType}</span> : null;
  }
  if (node.type === 'table-group') {
    const loaded = (node.children ?? []).filter((c) => c.type !== 'load-more').length;
    return (
      <span className="cat-count" data-testid="catalog-group-count">
        {loaded}
        {node.metadata?.hasMore ? '+' : ''}
      </span>
    );
  }
  return null;
}

function RowActions({ node, schema, context }: { node: CatalogNode; schema?: string; context: NodeContext }) {
  const { t } = useTranslation('sidebar');
  const project = node.metadata?.project ?? context.project;
  const stop = (e: React.MouseEvent) => e.stopPropagation();
  // The row underneath reacts to clicks itself, so an action's click stops here.
  const action = (icon: IconName, label: string, testId: string, run: () => void) => (
    <IconButton
      icon={icon}
      label={t(label)}
      testId={testId}
      className="cat-action"
      size={12}
      onClick={(e) => {
        stop(e);
        run();
      }}
    />
  );
  return (
    <span className="cat-actions" onDoubleClick={stop}>
      {action('copy', 'copyName', 'catalog-copy-name', () => void copyName(node.name))}
      {node.type === 'table' && (
        <>
          {action('eye', 'viewDetails', 'catalog-view-details', () =>
            openTableDetails(node.name, context.connectionId, project, schema),
          )}
          {action(
            'code',
            'generateSelect',
            'catalog-generate-select',
            () => void generateSelectQuery(node.name, context.connectionId, project, schema),
          )}
        </>
      )}
    </span>
  );
}

function NodeRow({
  node,
  depth,
  parentSchema,
  context,
}: {
  node: CatalogNode;
  depth: number;
  parentSchema: string | undefined;
  context: NodeContext;
}) {
  const { t } = useTranslation('common');
  const toggleNode = useCatalogStore((s) => s.toggleCatalogNode);
  // Group rows carry the server's fixed names; they are shown in the language in use.
  const shownName =
    node.type === 'table-group' || node.type === 'partition-group' ? displayServerText(node.name) : node.name;
  const loadColumns = useCatalogStore((s) => s.loadTableColumns);
  const loadMore = useCatalogStore((s) => s.loadMoreTables);
  const schema = schemaInEffect(node, parentSchema);
  const expandable = isExpandable(node.type);
  const hasActions = node.type === 'table' || node.type === 'column' || node.type === 'partition-column';

  const onClick = () => {
    if (node.type === 'load-more') {
      void loadMore(
        groupIdOfLoadMore(node.id),
        node.id,
        context.connectionId,
        node.metadata?.project ?? context.project,
        node.metadata?.schema ?? schema,
        node.metadata?.offset,
      );
    } else if (node.type === 'table' && !node.children) {
      void loadColumns(node.name, node.id, context.connectionId, schema);
    } else if (expandable) {
      toggleNode(node.id, context.connectionId);
    }
  };

  const onDoubleClick = () => {
    if (node.type === 'table')
      openTableDetails(node.name, context.connectionId, node.metadata?.project ?? context.project, schema);
  };

  return (
    <>
      <div
        className={`cat-row ${node.type === 'load-more' ? 'cat-load-more' : ''}`}
        style={{ paddingLeft: 8 + 12 * depth }}
        role="treeitem"
        aria-expanded={expandable ? !!node.isExpanded : undefined}
        data-node-id={node.id}
        data-node-type={node.type}
        data-expanded={node.isExpanded ? 'true' : 'false'}
        data-connection-id={context.connectionId}
        onClick={onClick}
        onDoubleClick={onDoubleClick}
      >
        {/* Leaves take no arrow room: their icon stands under their parent's, and narrow
            panels keep the width for the names. */}
        {expandable && (
          <span className="cat-arrow">
            {node.isLoading ? (
              <Spinner />
            ) : (
              <span className={`cat-chevron ${node.isExpanded ? 'open' : ''}`}>
                <Icon name="chevron" size={10} />
              </span>
            )}
          </span>
        )}
        {node.type === 'load-more' ? (
          node.isLoading ? (
            <span className="cat-name">
              <Spinner /> {t('loading')}
            </span>
          ) : (
            <span className="cat-name">{t('sidebar:loadMore')}</span>
          )
        ) : (
          <>
            <span className={`cat-icon cat-icon-${node.type}`}>
              <Icon name={KIND_ICONS[node.type] ?? 'table'} size={13} />
            </span>
            <span className="cat-name" title={shownName} data-group={shownName !== node.name || undefined}>
              {shownName}
            </span>
            <span className="cat-trailing">
              <NodeBadge node={node} />
            </span>
            {hasActions && <RowActions node={node} schema={schema} context={context} />}
          </>
        )}
      </div>
      {node.isExpanded &&
        node.children?.map((child) => (
          <NodeRow key={child.id} node={child} depth={depth + 1} parentSchema={schema} context={context} />
        ))}
    </>
  );
}

function treeProject(tree: CatalogNode | null | undefined, connection: ConnectionRecord): string {
  return tree?.metadata?.project ?? connection.project;
}

function CatalogTree({ tree, context, depth }: { tree: CatalogNode; context: NodeContext; depth: number }) {
  return (
    <div role="tree" className="cat-tree" data-testid={`catalog-tree-${context.connectionId}`}>
      {tree.children?.map((node) => (
        <NodeRow key={node.id} node={node} depth={depth} parentSchema={undefined} context={context} />
      ))}
    </div>
  );
}

function LoadingPlaceholder({ text }: { text: string }) {
  return (
    <div className="cat-placeholder" data-testid="catalog-loading">
      <Spinner /> {text}
    </div>
  );
}

function SingleTree({ connection }: { connection: ConnectionRecord }) {
  const { t } = useTranslation(['sidebar', 'common']);
  const tree = useCatalogStore((s) => s.multiConnectionCatalogTrees.get(connection.id));
  const loading = useCatalogStore((s) => s.multiConnectionCatalogLoading.get(connection.id) ?? false);
  const added = useRef<string | null>(null);

  useEffect(() => {
    if (added.current === connection.id) return;
    added.current = connection.id;
    const catalog = useCatalogStore.getState();
    if (!catalog.expandedProjects.has(connection.id)) catalog.toggleProjectExpanded(connection.id);
  }, [connection.id]);

  if (!tree) return <LoadingPlaceholder text={t('sidebar:loadingCatalog')} />;
  if (loading && !tree.children?.length) return <LoadingPlaceholder text={t('common:loading')} />;
  const context = { connectionId: connection.id, project: treeProject(tree, connection) };
  return <CatalogTree tree={tree} context={context} depth={0} />;
}

function ProjectRow({ connection }: { connection: ConnectionRecord }) {
  const { t } = useTranslation(['catalog', 'sidebar']);
  const tree = useCatalogStore((s) => s.multiConnectionCatalogTrees.get(connection.id));
  const loading = useCatalogStore((s) => s.multiConnectionCatalogLoading.get(connection.id) ?? false);
  const expanded = useCatalogStore((s) => s.expandedProjects.has(connection.id));
  const toggleProject = useCatalogStore((s) => s.toggleProjectExpanded);
  const refresh = useCatalogStore((s) => s.refreshConnectionCatalog);
  const isCurrent = useConnectionStore((s) => s.currentContext?.connectionId === connection.id);
  const setContext = useConnectionStore((s) => s.setCurrentContext);
  const context = { connectionId: connection.id, project: treeProject(tree, connection) };

  return (
    <div className="cat-project" data-testid={`catalog-project-${connection.id}`}>
      <div
        className={`cat-project-row ${isCurrent ? 'current' : ''}`}
        data-current={isCurrent}
        onClick={() => setContext({ connectionId: connection.id, projectName: connection.project })}
      >
        <button
          type="button"
          className="cat-action"
          title={expanded ? t('catalog:collapse') : t('catalog:expand')}
          aria-label={expanded ? t('catalog:collapse') : t('catalog:expand')}
          aria-expanded={expanded}
          data-testid={`catalog-project-toggle-${connection.id}`}
          onClick={(e) => {
            e.stopPropagation();
            toggleProject(connection.id);
          }}
        >
          <span className={`cat-chevron ${expanded ? 'open' : ''}`}>
            <Icon name="chevron" size={10} />
          </span>
        </button>
        <Icon name="database" size={13} />
        <span className="cat-name" title={`${connection.name} · ${connection.project}`}>
          {connection.project}
        </span>
        <IconButton
          icon="refresh"
          label={t('sidebar:refreshCatalog')}
          testId={`catalog-refresh-${connection.id}`}
          className={`cat-action cat-refresh ${loading ? 'spinning' : ''}`}
          size={12}
          disabled={loading}
          onClick={(e) => {
            e.stopPropagation();
            void refresh(connection.id);
          }}
        />
      </div>
      {expanded && tree && <CatalogTree tree={tree} context={context} depth={1} />}
    </div>
  );
}

/** The catalog section of the sidebar: one tree per connected connection. */
export function CatalogPanel() {
  const { t } = useTranslation(['sidebar', 'catalog']);
  const connections = useConnectionStore((s) => s.connections);
  const refresh = useCatalogStore((s) => s.refreshConnectionCatalog);
  const connected = connections.filter((c) => c.connected);

  return (
    <div className="cat-panel" data-testid="catalog-panel">
      <div className="conn-panel-header">
        <span>{t('sidebar:catalog')}</span>
        <IconButton
          icon="refresh"
          label={t('catalog:refreshAll')}
          testId="catalog-refresh-all"
          size={13}
          onClick={() => connected.forEach((c) => void refresh(c.id))}
        />
      </div>
      <div className="cat-scroll">
        {connected.length === 0 ? (
          <div className="cat-empty" data-testid="catalog-empty">
            <Icon name="catalog" size={28} />
            <span>{t('sidebar:pleaseConnect')}</span>
            <span className="cat-muted">{t('sidebar:autoLoadCatalog')}</span>
          </div>
        ) : connected.length === 1 ? (
          <SingleTree connection={connected[0]!} />
        ) : (
          connected.map((c) => <ProjectRow key={c.id} connection={c} />)
        )}
      </div>
    </div>
  );
}
