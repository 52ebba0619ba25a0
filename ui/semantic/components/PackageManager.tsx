import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  allSynonyms,
  type Entity,
  type Join,
  type Metric,
  type PackageDocs,
  type Scenario,
  type Term,
  type TermType,
} from '../model/document';
import {
  checkTitle,
  loadCheckDefinitions,
  useSemanticStore,
  type CheckDefinition,
} from '../state/semanticStore';
import type { ItemParts } from '../model/enhanceItem';
import { EditableTable, type ColumnDef } from './EditableTable';

export interface EditableParts {
  terms: Term[];
  metrics: Metric[];
  entities: Entity[];
  joins: Join[];
  defaultTables: string[];
}

type Part = 'terms' | 'metrics' | 'entities' | 'joins';

interface Props {
  domain: string;
  docs: PackageDocs;
  parts: EditableParts;
  editing: boolean;
  readOnly: boolean;
  enhancing: Part | null;
  notes: Partial<Record<Part, string>>;
  onChange: (parts: EditableParts) => void;
  onEnhance: (part: Part) => void;
  /** Enhances one row of a list. */
  onEnhanceItem: <P extends Part>(part: P, row: ItemParts[P]) => void;
  /** The id of the row being enhanced. */
  enhancingItem: string | null;
  onAddTables: () => void;
  onRemoveTable: (table: string) => void;
}

function splitList(value: string): string[] {
  return value
    .split(/[,，]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

function synonymsColumn<T extends { synonyms: string[]; synonymsZh: string[]; synonymsEn: string[] }>(
  label: string,
): ColumnDef<T & { id: string }> {
  return {
    key: 'synonyms',
    label,
    get: (r) => allSynonyms(r).join(', '),
    set: (r, v) => ({ ...r, synonyms: splitList(v), synonymsZh: [], synonymsEn: [] }),
  };
}

function field<T extends { id: string }, K extends keyof T & string>(
  key: K,
  label: string,
  required = false,
): ColumnDef<T> {
  return {
    key,
    label,
    required,
    get: (r) => String(r[key] ?? ''),
    set: (r, v) => ({ ...r, [key]: v }),
  };
}

function ScenarioCard({
  domain,
  scenario,
  defs,
}: {
  domain: string;
  scenario: Scenario;
  defs: CheckDefinition[];
}) {
  const { t } = useTranslation('semantic');
  const [open, setOpen] = useState(false);
  const addDomain = useSemanticStore((s) => s.addSelectedDomain);
  const prompts = scenario.suggestedPrompts.length ? scenario.suggestedPrompts : scenario.fallbackPrompts;
  const copy = (prompt: string) => {
    void navigator.clipboard?.writeText(prompt).catch(() => undefined);
    addDomain(domain);
  };
  return (
    <div className="sem-card" data-testid={`semantic-scenario-${scenario.id || scenario.name}`}>
      <button type="button" className="sem-card-title" onClick={() => setOpen(!open)}>
        {open ? '▾' : '▸'} {scenario.name || scenario.id || t('unnamedScenario')}
      </button>
      {scenario.description ? <div className="sem-muted">{scenario.description}</div> : null}
      {open ? (
        <div className="sem-card-body">
          <div>
            <b>{t('scenarioTables')}</b> {scenario.requiredTables.join(', ')}
          </div>
          <div>
            <b>{t('scenarioMetrics')}</b> {scenario.preferredMetrics.join(', ')}
          </div>
          <div>
            <b>{t('scenarioDimensions')}</b> {scenario.preferredDimensions.join(', ')}
          </div>
          <div>
            <b>{t('scenarioChecks')}</b>
            <ol>
              {scenario.checks.map((c) => (
                <li key={c}>{checkTitle(c, defs)}</li>
              ))}
            </ol>
          </div>
          <div>
            <b>{t('scenarioSignals')}</b> {scenario.intentSignals.join(', ')}
          </div>
          <div>
            <b>{t('scenarioPrompts')}</b>
            {prompts.length ? (
              <ul>
                {prompts.map((p) => (
                  <li key={p}>
                    {p}{' '}
                    <button type="button" className="sem-link" onClick={() => copy(p)}>
                      {t('copy')}
                    </button>
                  </li>
                ))}
              </ul>
            ) : (
              <div className="sem-muted">{t('noPrompts')}</div>
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}

/** The manager sub-tab: overview, playbooks and the editable lists. */
export function PackageManager({
  domain,
  docs,
  parts,
  editing,
  readOnly,
  enhancing,
  notes,
  onChange,
  onEnhance,
  onEnhanceItem,
  enhancingItem,
  onAddTables,
  onRemoveTable,
}: Props) {
  const { t } = useTranslation('semantic');
  const [defs, setDefs] = useState<CheckDefinition[]>([]);
  useEffect(() => {
    void loadCheckDefinitions().then(setDefs);
  }, []);
  const stamp = () => Date.now();
  const typeOptions: { value: TermType; label: string }[] = [
    { value: 'metric', label: t('typeMetric') },
    { value: 'dimension', label: t('typeDimension') },
    { value: 'concept', label: t('typeConcept') },
  ];
  if (parts.terms.some((x) => x.type === 'table')) typeOptions.push({ value: 'table', label: 'table' });

  const common = { editing, enhancing: false, canEnhance: !readOnly, enhancingItem };
  return (
    <div className="sem-manager">
      <section className="sem-section" data-testid="semantic-overview">
        <h3>{t('overview')}</h3>
        <dl className="sem-overview">
          <dt>{t('domainName')}</dt>
          <dd>{docs.pack.name || domain}</dd>
          <dt>{t('description')}</dt>
          <dd>{docs.pack.description}</dd>
          <dt>{t('keywords')}</dt>
          <dd>{docs.pack.keywords.join(', ')}</dd>
          <dt>{t('defaultTables')}</dt>
          <dd>
            {parts.defaultTables.map((table) => (
              <span key={table} className="sem-chip">
                {table}
                {editing ? (
                  <button
                    type="button"
                    className="sem-link"
                    onClick={() => onRemoveTable(table)}
                    title={t('removeTable')}
                  >
                    {t('removeTable')}
                  </button>
                ) : null}
              </span>
            ))}
            {editing ? (
              <button type="button" onClick={onAddTables} data-testid="semantic-add-tables">
                {t('addTables')}
              </button>
            ) : null}
          </dd>
          <dt>{t('defaultMetrics')}</dt>
          <dd>{docs.pack.defaultMetrics.join(', ')}</dd>
        </dl>
      </section>
      <section className="sem-section" data-testid="semantic-playbooks">
        <h3>{t('playbooks')}</h3>
        {docs.playbooks.length ? (
          docs.playbooks.map((s, i) => (
            <ScenarioCard key={s.id || i} domain={domain} scenario={s} defs={defs} />
          ))
        ) : (
          <div className="sem-muted">{t('noPlaybooks')}</div>
        )}
      </section>
      <EditableTable<Term>
        {...common}
        testId="semantic-terms"
        title={t('terms')}
        kindName={t('kindTerm')}
        rows={parts.terms}
        columns={[
          field<Term, 'term'>('term', t('colTerm'), true),
          { ...field<Term, 'type'>('type', t('colType')), options: typeOptions },
          synonymsColumn<Term>(t('colSynonyms')),
          field<Term, 'description'>('description', t('colDefinition')),
        ]}
        nameOf={(r) => r.term}
        onChange={(terms) => onChange({ ...parts, terms })}
        newRow={() => ({
          id: `term_${stamp()}`,
          term: '',
          type: 'concept',
          synonyms: [],
          synonymsZh: [],
          synonymsEn: [],
          description: '',
          extra: {},
        })}
        enhancing={enhancing === 'terms'}
        onEnhance={() => onEnhance('terms')}
        onEnhanceItem={(row) => onEnhanceItem('terms', row)}
        note={notes.terms}
      />
      <EditableTable<Metric>
        {...common}
        testId="semantic-metrics"
        title={t('metrics')}
        kindName={t('kindMetric')}
        rows={parts.metrics}
        columns={[
          field<Metric, 'name'>('name', t('colMetricName'), true),
          field<Metric, 'table'>('table', t('colTable'), true),
          synonymsColumn<Metric>(t('colSynonyms')),
          field<Metric, 'expression'>('expression', t('colExpression')),
          field<Metric, 'description'>('description', t('colDefinition')),
        ]}
        nameOf={(r) => r.name}
        onChange={(metrics) => onChange({ ...parts, metrics })}
        newRow={() => ({
          id: `metric_${stamp()}`,
          name: '',
          table: '',
          expression: '',
          description: '',
          synonyms: [],
          synonymsZh: [],
          synonymsEn: [],
          relatedDimensions: [],
          aggregationType: '',
          extra: {},
        })}
        enhancing={enhancing === 'metrics'}
        onEnhance={() => onEnhance('metrics')}
        onEnhanceItem={(row) => onEnhanceItem('metrics', row)}
        note={notes.metrics}
      />
      <EditableTable<Entity>
        {...common}
        testId="semantic-entities"
        title={t('entities')}
        kindName={t('kindEntity')}
        rows={parts.entities}
        columns={[
          field<Entity, 'name'>('name', t('colEntityName'), true),
          field<Entity, 'table'>('table', t('colTable'), true),
          field<Entity, 'primaryKey'>('primaryKey', t('colPrimaryKey'), true),
          field<Entity, 'description'>('description', t('colDescription')),
        ]}
        nameOf={(r) => r.name}
        onChange={(entities) => onChange({ ...parts, entities })}
        newRow={() => ({
          id: `entity_${stamp()}`,
          name: '',
          table: '',
          primaryKey: '',
          description: '',
          interfaces: [],
          extra: {},
        })}
        enhancing={enhancing === 'entities'}
        onEnhance={() => onEnhance('entities')}
        onEnhanceItem={(row) => onEnhanceItem('entities', row)}
        note={notes.entities}
      />
      <EditableTable<Join>
        {...common}
        testId="semantic-joins"
        title={t('joins')}
        kindName={t('kindJoin')}
        rows={parts.joins}
        columns={[
          field<Join, 'source'>('source', t('colSource'), true),
          field<Join, 'target'>('target', t('colTarget')),
          field<Join, 'condition'>('condition', t('colCondition')),
        ]}
        nameOf={(r) => `${r.source}↔${r.target}`}
        onChange={(joins) => onChange({ ...parts, joins })}
        newRow={() => ({
          id: `join_${stamp()}`,
          source: '',
          target: '',
          leftTable: '',
          rightTable: '',
          joinType: '',
          condition: '',
          description: '',
          extra: {},
        })}
        enhancing={enhancing === 'joins'}
        onEnhance={() => onEnhance('joins')}
        onEnhanceItem={(row) => onEnhanceItem('joins', row)}
        note={notes.joins}
      />
      <details className="sem-section">
        <summary>
          {t('verifiedQueries')} ({docs.verifiedQueries.length})
        </summary>
        <ul>
          {docs.verifiedQueries.map((q) => (
            <li key={q.id}>
              <b>{q.name || q.id}</b> <span className="sem-muted">{q.description}</span>
            </li>
          ))}
        </ul>
      </details>
      <details className="sem-section">
        <summary>
          {t('causalTemplates')} ({docs.causalTemplates.length})
        </summary>
        <ul>
          {docs.causalTemplates.map((c) => (
            <li key={c.id}>
              <b>{c.triggerMetric}</b> <span className="sem-muted">{c.triggerCondition}</span>
            </li>
          ))}
        </ul>
      </details>
    </div>
  );
}
