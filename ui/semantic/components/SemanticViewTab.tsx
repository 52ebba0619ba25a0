import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { CompileErrors, CompileWarnings } from './CompileWarnings';
import { readCompileErrors, readCompileWarnings } from '../model/compileWarnings';
import type { ServerLogLine } from '../model/serverLog';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../api/knowledgeClient';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { TableSelectorDialog } from '../../views/tableSelector/TableSelectorDialog';
import {
  emptyPackage,
  readDetail,
  readEntities,
  readJoins,
  readMetrics,
  readPackage,
  readTerms,
  scopeToUpper,
  writeEntity,
  writeJoin,
  writeMetric,
  writePack,
  writePackage,
  writeTerm,
  type DomainDetail,
  type PackageDocs,
} from '../model/document';
import { itemEnhancementPackage, mergeEnhancedItem, type ItemParts } from '../model/enhanceItem';
import { PackageManager, type EditableParts } from './PackageManager';
import '../semantic.css';

const GraphPanel = lazy(() => import('./GraphPanel').then((m) => ({ default: m.GraphPanel })));

type SubTab = 'manager' | 'graph';
type EditablePart = 'terms' | 'metrics' | 'entities' | 'joins';

function partsOf(docs: PackageDocs): EditableParts {
  return {
    terms: docs.terms,
    metrics: docs.metrics,
    entities: docs.entities,
    joins: docs.joins,
    defaultTables: docs.pack.defaultTables,
  };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** One package: the manager with its editable lists, and the graph. */
export function SemanticViewTab({ tab }: TabViewProps) {
  const { t } = useTranslation('semantic');
  const domain = tab.semanticDomain ?? '';
  const displayName = tab.semanticDomainName ?? domain;
  const closeTab = useTabStore((s) => s.closeTab);
  const context = useConnectionStore((s) => s.currentContext);
  const [detail, setDetail] = useState<DomainDetail | null>(null);
  const [sub, setSub] = useState<SubTab>('manager');
  const [editing, setEditing] = useState(false);
  const [parts, setParts] = useState<EditableParts>(partsOf(emptyPackage()));
  const [busy, setBusy] = useState<'save' | 'publish' | null>(null);
  const [message, setMessage] = useState<{
    kind: 'ok' | 'error';
    text: string;
    errors?: ServerLogLine[];
  } | null>(null);
  const [warnings, setWarnings] = useState<ServerLogLine[]>([]);
  const [enhancing, setEnhancing] = useState<EditablePart | null>(null);
  const [enhancingItem, setEnhancingItem] = useState<string | null>(null);
  const [notes, setNotes] = useState<Partial<Record<EditablePart, string>>>({});
  const [selecting, setSelecting] = useState(false);

  const load = useCallback(async () => {
    setDetail(null);
    let raw: unknown = {};
    try {
      raw = await knowledgeClient.getDomainDetail(domain);
    } catch (error) {
      console.warn('[semantic] domain detail could not be read', error);
    }
    const d = readDetail(raw);
    setDetail(d);
    setParts(partsOf(d.docs));
  }, [domain]);

  useEffect(() => {
    void load();
  }, [load]);

  // One object per change of the package, so the graph is rebuilt only when something changed.
  const graphDocs = useMemo<PackageDocs | null>(
    () =>
      detail
        ? {
            ...detail.docs,
            pack: {
              ...detail.docs.pack,
              domain,
              name: detail.docs.pack.name || detail.name || displayName,
              defaultTables: parts.defaultTables,
            },
            terms: parts.terms,
            metrics: parts.metrics,
            entities: parts.entities,
            joins: parts.joins,
          }
        : null,
    [detail, parts, domain, displayName],
  );

  if (!detail) return <div className="sem-loading">{t('loading')}</div>;
  const readOnly = detail.status === 'system';

  const currentDocs = (): PackageDocs => graphDocs ?? emptyPackage();

  const save = async () => {
    setBusy('save');
    setMessage(null);
    setWarnings([]);
    try {
      const docs = currentDocs();
      // All four lists and the tables in one write: a failure leaves the package as it was.
      await knowledgeClient.saveDomainParts(domain, {
        pack: writePack(docs.pack),
        terms: { terms: docs.terms.map(writeTerm) },
        metrics: { metrics: docs.metrics.map(writeMetric) },
        entities: { entities: docs.entities.map(writeEntity) },
        joins: { joins: docs.joins.map(writeJoin) },
      });
      try {
        setWarnings(
          readCompileWarnings(await knowledgeClient.compileSemantic({ domain, allDomains: false })),
        );
      } catch (error) {
        console.warn('[semantic] compile after save failed', error);
      }
      setEditing(false);
      setMessage({ kind: 'ok', text: t('saved') });
      await load();
    } catch (error) {
      setMessage({ kind: 'error', text: t('saveFailed', { message: errorText(error) }) });
    } finally {
      setBusy(null);
    }
  };

  const publish = async () => {
    setBusy('publish');
    setMessage(null);
    setWarnings([]);
    try {
      const result = await knowledgeClient.build<Record<string, unknown>>('publish', {
        buildId: `edit_${domain}_${Date.now()}`,
        domain,
        finalDocs: writePackage(currentDocs()),
        compileAfterPublish: true,
        // Publishing from the view rewrites this very package.
        replace: true,
      });
      const files = Array.isArray(result.writtenFiles) ? result.writtenFiles.length : 0;
      setWarnings(readCompileWarnings(result));
      if (result.published === true && result.compiled === true) {
        setMessage({ kind: 'ok', text: t('publishSuccess', { count: files }) });
        await load();
      } else {
        setMessage({ kind: 'error', text: t('compileFailed'), errors: readCompileErrors(result) });
      }
    } catch (error) {
      setMessage({ kind: 'error', text: `${t('publishFailed')}: ${errorText(error)}` });
    } finally {
      setBusy(null);
    }
  };

  const enhance = async (part: EditablePart) => {
    setEnhancing(part);
    setNotes((n) => ({ ...n, [part]: undefined }));
    const scope = scopeToUpper(part);
    try {
      const result = await knowledgeClient.build<Record<string, unknown>>('enhance', {
        buildId: `enhance_${domain}_${Date.now()}`,
        domain,
        connectionId: context?.connectionId ?? detail.connectionId,
        project: context?.projectName ?? detail.project,
        selectedTables: parts.defaultTables,
        enhanceScope: [scope],
        currentDocs: writePackage(currentDocs()),
      });
      const docs = readPackage(result.docs);
      setParts((p) => ({ ...p, [part]: docs[part] }));
      setEditing(true);
      const summary = result.enhancementSummary as { fallbackScopes?: unknown } | undefined;
      if (Array.isArray(summary?.fallbackScopes) && summary.fallbackScopes.includes(scope))
        setNotes((n) => ({ ...n, [part]: t('enhanceFallback', { scope }) }));
    } catch (error) {
      setNotes((n) => ({ ...n, [part]: `${t('enhanceFailed')}: ${errorText(error)}` }));
    } finally {
      setEnhancing(null);
    }
  };

  // One row: the model sees that row alone and its answer is merged into the row.
  const enhanceItem = async <P extends EditablePart>(part: P, row: ItemParts[P]) => {
    setNotes((n) => ({ ...n, [part]: undefined }));
    if (!context?.connectionId || !context.projectName) {
      setNotes((n) => ({ ...n, [part]: t('needConnectionAndProject') }));
      return;
    }
    setEnhancingItem(row.id);
    const scope = scopeToUpper(part);
    const name = detail.docs.pack.name || detail.name || displayName;
    try {
      const result = await knowledgeClient.build<Record<string, unknown>>('enhance', {
        buildId: `enhance_item_${domain}_${Date.now()}`,
        domain,
        connectionId: context.connectionId,
        project: context.projectName,
        selectedTables: parts.defaultTables,
        enhanceScope: [scope],
        currentDocs: writePackage(itemEnhancementPackage(domain, name, part, row)),
      });
      const returned = readPackage(result.docs);
      setParts((p) => ({
        ...p,
        [part]: (p[part] as ItemParts[P][]).map((r) =>
          r.id === row.id ? mergeEnhancedItem(part, r, returned) : r,
        ),
      }));
      setEditing(true);
      const summary = result.enhancementSummary as { fallbackScopes?: unknown } | undefined;
      if (Array.isArray(summary?.fallbackScopes) && summary.fallbackScopes.includes(scope))
        setNotes((n) => ({ ...n, [part]: t('enhanceFallback', { scope }) }));
    } catch (error) {
      setNotes((n) => ({ ...n, [part]: `${t('enhanceFailed')}: ${errorText(error)}` }));
    } finally {
      setEnhancingItem(null);
    }
  };

  const addTables = async (tables: string[]) => {
    setSelecting(false);
    const fresh = tables.filter((x) => !parts.defaultTables.includes(x));
    if (!fresh.length) return;
    setParts((p) => ({ ...p, defaultTables: [...p.defaultTables, ...fresh] }));
    try {
      const r = await knowledgeClient.build<Record<string, unknown>>('add-tables', { domain, tables: fresh });
      setParts((p) => ({
        ...p,
        entities: [...p.entities, ...readEntities(r.newEntities)],
        metrics: [...p.metrics, ...readMetrics(r.newMetrics)],
        joins: [...p.joins, ...readJoins(r.newJoins)],
        terms: [...p.terms, ...readTerms(r.newTerms)],
      }));
    } catch (error) {
      console.warn('[semantic] add tables failed', error);
    }
  };

  const removeTable = async (table: string) => {
    setParts((p) => ({ ...p, defaultTables: p.defaultTables.filter((x) => x !== table) }));
    try {
      const r = await knowledgeClient.build<Record<string, unknown>>('remove-table', { domain, table });
      setParts((p) => ({
        ...p,
        entities: readEntities(r.updatedEntities),
        metrics: readMetrics(r.updatedMetrics),
        joins: readJoins(r.updatedJoins),
      }));
    } catch (error) {
      console.warn('[semantic] remove table failed', error);
    }
  };

  return (
    <div className="sem-view" data-testid="semantic-view">
      <header className="sem-view-header">
        <span className="sem-muted">{t('package')}</span>
        <h2 data-testid="semantic-view-title">{detail.docs.pack.name || detail.name || displayName}</h2>
        {readOnly ? <span className="sem-badge">{t('systemPreset')}</span> : null}
        {editing ? <span className="sem-badge sem-badge-edit">{t('editing')}</span> : null}
        <span className="sem-spacer" />
        {!editing ? (
          <>
            {!readOnly ? (
              <>
                <button type="button" onClick={() => setEditing(true)} data-testid="semantic-edit">
                  {t('edit')}
                </button>
                <button
                  type="button"
                  disabled={busy !== null}
                  onClick={() => void publish()}
                  data-testid="semantic-publish"
                >
                  {busy === 'publish' ? t('publishing') : t('publish')}
                </button>
              </>
            ) : null}
            <button type="button" onClick={() => void load()}>
              {t('refresh')}
            </button>
            <button type="button" onClick={() => closeTab(tab.id)}>
              {t('close')}
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              onClick={() => {
                setParts(partsOf(detail.docs));
                setEditing(false);
              }}
            >
              {t('cancel')}
            </button>
            <button
              type="button"
              disabled={busy !== null}
              onClick={() => void save()}
              data-testid="semantic-save"
            >
              {t('save')}
            </button>
          </>
        )}
      </header>
      {message ? (
        <div className={message.kind === 'ok' ? 'sem-ok' : 'sem-error'} data-testid="semantic-view-message">
          {message.errors?.length ? <CompileErrors lines={message.errors} /> : message.text}
        </div>
      ) : null}
      <CompileWarnings lines={warnings} />
      <nav className="sem-subtabs">
        <button type="button" className={sub === 'manager' ? 'active' : ''} onClick={() => setSub('manager')}>
          {t('manager')}
        </button>
        <button
          type="button"
          className={sub === 'graph' ? 'active' : ''}
          onClick={() => setSub('graph')}
          data-testid="semantic-graph-tab"
        >
          Knowledge Catalog
        </button>
      </nav>
      {sub === 'manager' ? (
        <PackageManager
          domain={domain}
          docs={detail.docs}
          parts={parts}
          editing={editing}
          readOnly={readOnly}
          enhancing={enhancing}
          notes={notes}
          onChange={(next) => setParts(next)}
          onEnhance={(part) => void enhance(part)}
          onEnhanceItem={(part, row) => void enhanceItem(part, row)}
          enhancingItem={enhancingItem}
          onAddTables={() => setSelecting(true)}
          onRemoveTable={(table) => void removeTable(table)}
        />
      ) : (
        <Suspense fallback={<div className="sem-loading">{t('loading')}</div>}>
          <GraphPanel docs={graphDocs ?? emptyPackage()} />
        </Suspense>
      )}
      <TableSelectorDialog
        open={selecting}
        onClose={() => setSelecting(false)}
        onConfirm={(tables) => void addTables(tables)}
        connectionId={detail.connectionId || context?.connectionId}
        project={detail.project || context?.projectName}
        excludeTables={parts.defaultTables}
      />
    </div>
  );
}
