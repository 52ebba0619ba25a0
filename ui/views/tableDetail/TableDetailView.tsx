import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { ApiClient } from '../../api/client';
import { currentLocale } from '../../i18n';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { formatBytes } from '../binary/binaryData';
import { copyText } from '../common/actions';
import { ReadOnlyCodePane } from '../common/ReadOnlyCodePane';
import { Spinner } from '../common/Spinner';
import {
  notConnectedText,
  asTableDetailState,
  cellText,
  errorMessage,
  formatDateTime,
  initialTableDetailState,
  lifecycleText,
  type AclAnswer,
  type CachedSection,
  type ColumnEntry,
  type PreviewAnswer,
  type SubTab,
  type TableDetailState,
  type TableInfo,
} from './tableDetailModel';
import '../views.css';

const SUB_TABS: { id: SubTab; label: string }[] = [
  { id: 'schema', label: 'tableDetail.schema' },
  { id: 'ddl', label: 'tableDetail.ddl' },
  { id: 'preview', label: 'tableDetail.dataPreview' },
  { id: 'acl', label: 'tableDetail.acl' },
];

/** The tab's own connection's client when it names one, else the current context's. */
function useTabClient(connectionId: string | undefined): ApiClient | null {
  return useConnectionStore((s) => {
    if (connectionId) return s.activeConnections.get(connectionId) ?? null;
    const context = s.currentContext;
    return context ? (s.activeConnections.get(context.connectionId) ?? null) : null;
  });
}

function ErrorView({ message, onRetry }: { message: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="tdv-error" role="alert">
      <div className="tdv-error-message">{message}</div>
      <button type="button" className="vw-btn" data-testid="table-detail-error-retry" onClick={onRetry}>
        {t('common:retry')}
      </button>
    </div>
  );
}

function SectionHeading({
  title,
  refreshTestId,
  refreshTooltip,
  onRefresh,
  children,
}: {
  title: string;
  refreshTestId: string;
  refreshTooltip?: string;
  onRefresh: () => void;
  children?: React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="tdv-section-head">
      <h3>{title}</h3>
      <div className="tdv-section-actions">
        {children}
        <button
          type="button"
          className="vw-btn"
          data-testid={refreshTestId}
          title={refreshTooltip}
          onClick={onRefresh}
        >
          {t('common:refresh')}
        </button>
      </div>
    </div>
  );
}

/** The catalogue's row-count text with the count in the locale's digit grouping. */
function rowCountCaption(template: string, count: number | undefined): string {
  return template.replace('0', (count ?? 0).toLocaleString(currentLocale()));
}

function InfoCard({ caption, value }: { caption: string; value?: string }) {
  return (
    <div className="tdv-card">
      <div className="tdv-card-caption">{caption}</div>
      {value !== undefined && <div className="tdv-card-value">{value}</div>}
    </div>
  );
}

/** What a cached section is drawn from: its part of the tab's state and a way to load it again. */
interface SectionProps<K extends 'schema' | 'ddl' | 'acl'> {
  state: TableDetailState[K];
  loading: boolean;
  onLoad: (force: boolean) => void;
}

/** A section's body: a spinner while it loads, its error with a retry, else its content. */
function SectionBody({
  loading,
  error,
  onRetry,
  children,
}: {
  loading: boolean;
  error: string | null | undefined;
  onRetry: () => void;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  if (loading) return <Spinner text={t('common:loading')} />;
  if (error) return <ErrorView message={error} onRetry={onRetry} />;
  return children;
}

function SchemaSection({ state, loading, onLoad }: SectionProps<'schema'>) {
  const { t } = useTranslation();
  const info = state.metadata;
  const body = (
    <SectionBody loading={loading} error={state.error} onRetry={() => onLoad(true)}>
      {info && (
        <div className="tdv-cards" data-testid="table-detail-info">
          <InfoCard caption={t('tableDetail:columnName')} value={info.name} />
          <InfoCard caption={t('tableDetail:type')} value={info.tableType ?? '-'} />
          <InfoCard caption="Owner" value={info.owner || '-'} />
          <InfoCard caption={rowCountCaption(t('results:rowCountDisplay', { count: 0 }), info.recordNum)} />
          <InfoCard caption={t('fileInfo:size')} value={formatBytes(info.size ?? 0)} />
          <InfoCard caption={t('tableDetailTexts:lifecycle')} value={lifecycleText(info.lifecycle)} />
          <InfoCard caption={t('fileInfo:created')} value={formatDateTime(info.createdTime)} />
          <InfoCard caption={t('fileInfo:lastModified')} value={formatDateTime(info.lastModifiedTime)} />
        </div>
      )}
      {info?.comment && (
        <div className="tdv-card tdv-comment">
          <div className="tdv-card-caption">{t('tableDetail:comment')}</div>
          <div className="tdv-card-value">{info.comment}</div>
        </div>
      )}
      <h4 className="tdv-subheading">
        {t('tableDetail:columns')} ({state.columns.length})
      </h4>
      <table className="vw-table" data-testid="table-detail-columns">
        <thead>
          <tr>
            <th>#</th>
            <th>{t('tableDetail:columnName')}</th>
            <th>{t('tableDetail:type')}</th>
            <th>{t('tableDetail:columnComment')}</th>
          </tr>
        </thead>
        <tbody>
          {state.columns.map((column, index) => (
            <tr key={`${column.name}-${index}`}>
              <td className="vw-dim">{index + 1}</td>
              <td>
                {column.name}
                {column.isPartition && <span className="vw-badge">{t('tableDetail:partition')}</span>}
              </td>
              <td className="vw-mono">{column.type}</td>
              <td>{column.comment || '-'}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </SectionBody>
  );
  return (
    <section className="tdv-section" data-testid="table-detail-schema">
      <SectionHeading
        title={t('tableDetail:schema')}
        refreshTestId="table-detail-schema-refresh"
        refreshTooltip={t('tableDetail:refreshSchema')}
        onRefresh={() => onLoad(true)}
      />
      {body}
    </section>
  );
}

function DdlSection({ state, loading, onLoad }: SectionProps<'ddl'>) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    if (!(await copyText(state.content))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };
  return (
    <section className="tdv-section tdv-section-fill" data-testid="table-detail-ddl">
      <SectionHeading
        title={t('tableDetail:ddl')}
        refreshTestId="table-detail-ddl-refresh"
        refreshTooltip={t('tableDetail:refreshDdl')}
        onRefresh={() => onLoad(true)}
      >
        <button type="button" className="vw-btn" data-testid="table-detail-ddl-copy" onClick={copy}>
          {copied ? t('tableDetail:copied') : t('common:copy')}
        </button>
      </SectionHeading>
      <SectionBody loading={loading} error={state.error} onRetry={() => onLoad(true)}>
        <ReadOnlyCodePane value={state.content} language="sql" testId="table-detail-ddl-text" />
      </SectionBody>
    </section>
  );
}

function PreviewSection({
  client,
  tableName,
  project,
  schemaName,
}: {
  client: ApiClient | null;
  tableName: string;
  project: string;
  schemaName: string | undefined;
}) {
  const { t } = useTranslation();
  const [data, setData] = useState<PreviewAnswer | null>(null);
  // The section mounts each time the sub-tab is shown, and that showing is what starts a request.
  const [error, setError] = useState<string | null>(() => (client ? null : notConnectedText()));
  const [loading, setLoading] = useState(!!client);
  const mounted = useRef(true);

  const apply = useCallback((outcome: { data?: PreviewAnswer; error?: string }) => {
    if (!mounted.current) return;
    if (outcome.data) setData(outcome.data);
    setError(outcome.error ?? null);
    setLoading(false);
  }, []);

  const fetchRows = useCallback(
    (): Promise<{ data?: PreviewAnswer; error?: string }> =>
      client
        ? client.previewTableData<PreviewAnswer>(tableName, project, 100, schemaName).then(
            (data) => ({ data }),
            (e: unknown) => ({ error: errorMessage(e) }),
          )
        : Promise.resolve({ error: notConnectedText() }),
    [client, tableName, project, schemaName],
  );

  useEffect(() => {
    mounted.current = true;
    void fetchRows().then(apply);
    return () => {
      mounted.current = false;
    };
  }, [fetchRows, apply]);

  const load = () => {
    setLoading(true);
    void fetchRows().then(apply);
  };

  const columns = data?.columns ?? [];
  const rows = data?.rows ?? [];
  return (
    <section className="tdv-section" data-testid="table-detail-preview">
      <SectionHeading
        title={`${t('tableDetail:dataPreview')} (${data?.rowCount ?? rows.length} ${t('common:rows')})`}
        refreshTestId="table-detail-preview-refresh"
        onRefresh={load}
      />
      <SectionBody loading={loading} error={error} onRetry={load}>
        <div className="tdv-preview-scroll">
          <table className="vw-table tdv-preview-table" data-testid="table-detail-preview-table">
            <thead>
              <tr>
                {columns.map((c) => (
                  <th key={c.name}>
                    {c.name} <span className="vw-dim">({c.type})</span>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => (
                <tr key={i}>
                  {columns.map((c) => {
                    const text = cellText(row[c.name]);
                    return (
                      <td key={c.name} title={text ?? undefined}>
                        {text === null ? <i className="vw-dim">NULL</i> : text}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </SectionBody>
    </section>
  );
}

function AclSection({ state, loading, onLoad }: SectionProps<'acl'>) {
  const { t } = useTranslation();
  const entries = state.data?.entries ?? [];
  return (
    <section className="tdv-section" data-testid="table-detail-acl">
      <SectionHeading
        title={t('tableDetail:acl')}
        refreshTestId="table-detail-acl-refresh"
        refreshTooltip={t('tableDetail:refreshAcl')}
        onRefresh={() => onLoad(true)}
      />
      <SectionBody loading={loading} error={state.error} onRetry={() => onLoad(true)}>
        {entries.length === 0 ? (
          <div className="vw-empty">{t('tableDetail:noAcl')}</div>
        ) : (
          <table className="vw-table" data-testid="table-detail-acl-table">
            <thead>
              <tr>
                <th>{t('tableDetail:principal')}</th>
                <th>{t('tableDetail:type')}</th>
                <th>{t('tableDetail:permission')}</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry, i) => (
                <tr key={`${entry.principal}-${i}`}>
                  <td>{entry.principal}</td>
                  <td>{entry.type}</td>
                  <td>
                    {(entry.permissions ?? []).map((p) => (
                      <span key={p} className="vw-badge">
                        {p}
                      </span>
                    ))}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </SectionBody>
    </section>
  );
}

/** One warehouse table in four sub-tabs; the answers stay in the tab store while the tab is open. */
export function TableDetailView({ tab }: TabViewProps) {
  const { t } = useTranslation();
  const tableName = tab.tableName ?? '';
  const project = tab.project ?? '';
  const connectionId = tab.connectionId ?? '';
  const schemaName = tab.schemaName;
  const client = useTabClient(tab.connectionId);
  const rawCache = useTabStore((s) => s.getTableDetailCache(connectionId, project, tableName));
  const state = asTableDetailState(rawCache);
  const [loading, setLoading] = useState<Record<CachedSection, number>>({ schema: 0, ddl: 0, acl: 0 });

  useEffect(() => {
    const store = useTabStore.getState();
    if (!store.getTableDetailCache(connectionId, project, tableName)) {
      store.setTableDetailCache(connectionId, project, tableName, { ...initialTableDetailState() });
    }
  }, [connectionId, project, tableName]);

  const read = useCallback(
    () => asTableDetailState(useTabStore.getState().getTableDetailCache(connectionId, project, tableName)),
    [connectionId, project, tableName],
  );
  const write = useCallback(
    (patch: Partial<TableDetailState>) =>
      useTabStore.getState().updateTableDetailCache(connectionId, project, tableName, patch),
    [connectionId, project, tableName],
  );

  // Requests under way per section: a first load is not started twice while one is running.
  const inFlight = useRef<Record<CachedSection, number>>({ schema: 0, ddl: 0, acl: 0 });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(
    async (section: CachedSection, force: boolean) => {
      const current = read();
      if (!client) {
        write({ [section]: { ...current[section], error: notConnectedText(), loaded: true } });
        return;
      }
      if (!force && (current[section].loaded || inFlight.current[section] > 0)) return;
      const bump = (delta: number) => {
        inFlight.current[section] += delta;
        const count = inFlight.current[section];
        if (mounted.current) setLoading((l) => ({ ...l, [section]: count }));
      };
      bump(1);
      try {
        if (section === 'schema') {
          const [metadata, columns] = await Promise.all([
            client.getTableMetadata<TableInfo>(tableName, project, schemaName),
            client.getTableColumns<ColumnEntry[] | null>(tableName, project, schemaName),
          ]);
          write({ schema: { metadata, columns: columns ?? [], loaded: true, error: null } });
        } else if (section === 'ddl') {
          const content = await client.getTableDDL(tableName, project, schemaName);
          write({ ddl: { content: content ?? '', loaded: true, error: null } });
        } else {
          const data = await client.getTableACL<AclAnswer>(tableName, project, schemaName);
          write({ acl: { data, loaded: true, error: null } });
        }
      } catch (error) {
        // The old data stays; only the error and the loaded mark change.
        const latest = read();
        write({ [section]: { ...latest[section], loaded: true, error: errorMessage(error) } });
      } finally {
        bump(-1);
      }
    },
    [client, read, write, tableName, project, schemaName],
  );

  const active = state.activeSubTab;
  const cached = active === 'preview' ? null : active;
  const sectionLoaded = cached ? state[cached].loaded : true;
  useEffect(() => {
    if (cached && !sectionLoaded && rawCache) void load(cached, false);
  }, [cached, sectionLoaded, rawCache, load]);

  const choose = (id: SubTab) => write({ activeSubTab: id });

  return (
    <div className="tdv" data-testid="table-detail-view">
      <div className="tdv-header">
        <div className="tdv-tabs" role="tablist">
          {SUB_TABS.map((sub) => (
            <button
              key={sub.id}
              type="button"
              role="tab"
              aria-selected={active === sub.id}
              className={`tdv-tab ${active === sub.id ? 'active' : ''}`}
              data-testid={`table-detail-tab-${sub.id}`}
              onClick={() => choose(sub.id)}
            >
              {t(sub.label.replace('.', ':'))}
            </button>
          ))}
        </div>
        <div className="tdv-title" data-testid="table-detail-title">
          <span className="vw-dim">{project}</span>
          <span className="vw-dim"> · </span>
          <span>{tableName}</span>
        </div>
      </div>
      <div className="tdv-body">
        {active === 'schema' && (
          <SchemaSection
            state={state.schema}
            loading={loading.schema > 0}
            onLoad={(f) => void load('schema', f)}
          />
        )}
        {active === 'ddl' && (
          <DdlSection state={state.ddl} loading={loading.ddl > 0} onLoad={(f) => void load('ddl', f)} />
        )}
        {active === 'preview' && (
          <PreviewSection client={client} tableName={tableName} project={project} schemaName={schemaName} />
        )}
        {active === 'acl' && (
          <AclSection state={state.acl} loading={loading.acl > 0} onLoad={(f) => void load('acl', f)} />
        )}
      </div>
    </div>
  );
}
