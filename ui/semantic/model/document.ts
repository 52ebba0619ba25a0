/** The package document as the workbench reads and writes it. */

export type Raw = Record<string, unknown>;

export interface PackInfo {
  domain: string;
  name: string;
  description: string;
  keywords: string[];
  defaultTables: string[];
  defaultMetrics: string[];
  defaultDimensions: string[];
  extra: Raw;
}

export type TermType = 'metric' | 'dimension' | 'concept' | 'table';

export interface Term {
  id: string;
  term: string;
  type: TermType;
  synonyms: string[];
  synonymsZh: string[];
  synonymsEn: string[];
  description: string;
  extra: Raw;
}

export interface Metric {
  id: string;
  name: string;
  table: string;
  expression: string;
  description: string;
  synonyms: string[];
  synonymsZh: string[];
  synonymsEn: string[];
  relatedDimensions: string[];
  aggregationType: string;
  extra: Raw;
}

export interface Entity {
  id: string;
  name: string;
  table: string;
  primaryKey: string;
  description: string;
  interfaces: string[];
  extra: Raw;
}

export interface Join {
  id: string;
  source: string;
  target: string;
  leftTable: string;
  rightTable: string;
  joinType: string;
  condition: string;
  description: string;
  extra: Raw;
}

export interface Scenario {
  id: string;
  name: string;
  description: string;
  requiredTables: string[];
  preferredMetrics: string[];
  preferredDimensions: string[];
  checks: string[];
  intentSignals: string[];
  suggestedPrompts: string[];
  fallbackPrompts: string[];
  extra: Raw;
}

export interface VerifiedQuery {
  id: string;
  name: string;
  description: string;
  tags: string[];
  category: string;
  canSupport: string[];
  canRefute: string[];
  extra: Raw;
}

export interface Hypothesis {
  dimension: string;
  template: string;
}

export interface CausalTemplate {
  id: string;
  triggerMetric: string;
  triggerCondition: string;
  generatedHypotheses: Hypothesis[];
  verificationQueries: Record<string, string>;
  extra: Raw;
}

export interface Check {
  id: string;
  name: string;
  type: string;
  queryId: string;
  outputs: string[];
  threshold: string;
  condition: string;
  extra: Raw;
}

export interface InterfaceDef {
  id: string;
  name: string;
  description: string;
  extra: Raw;
}

export interface PackageDocs {
  pack: PackInfo;
  terms: Term[];
  metrics: Metric[];
  entities: Entity[];
  joins: Join[];
  playbooks: Scenario[];
  verifiedQueries: VerifiedQuery[];
  causalTemplates: CausalTemplate[];
  checks: Check[];
  interfaces: InterfaceDef[];
}

export interface DomainDetail {
  docs: PackageDocs;
  status: string;
  name: string;
  description: string;
  connectionId: string;
  project: string;
}

export function isRaw(v: unknown): v is Raw {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Strings as such, numbers and booleans as their text, anything else empty. */
export function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

function first(raw: Raw, ...keys: string[]): string {
  for (const k of keys) {
    const t = text(raw[k]);
    if (t) return t;
  }
  return '';
}

function list(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v.map(text).filter((s) => s.trim() !== '');
}

function firstList(raw: Raw, ...keys: string[]): string[] {
  for (const k of keys) if (Array.isArray(raw[k])) return list(raw[k]);
  return [];
}

/** A collection as a list or as an object holding the list under `key`. */
function collection(v: unknown, key: string): Raw[] {
  const items = Array.isArray(v) ? v : isRaw(v) && Array.isArray(v[key]) ? (v[key] as unknown[]) : [];
  return items.filter(isRaw);
}

function rest(raw: Raw, known: readonly string[]): Raw {
  const out: Raw = {};
  for (const [k, v] of Object.entries(raw)) if (!known.includes(k)) out[k] = v;
  return out;
}

const TERM_TYPES: readonly TermType[] = ['metric', 'dimension', 'concept', 'table'];

export function readPack(v: unknown, detail: Raw = {}): PackInfo {
  const raw = isRaw(v) ? v : {};
  return {
    domain: first(raw, 'domain') || first(detail, 'domain', 'domainId'),
    name: first(raw, 'name') || first(detail, 'name', 'packName'),
    description: first(raw, 'description'),
    keywords: list(raw.keywords),
    defaultTables: list(raw.defaultTables),
    defaultMetrics: list(raw.defaultMetrics),
    defaultDimensions: list(raw.defaultDimensions),
    extra: rest(raw, [
      'domain',
      'name',
      'description',
      'keywords',
      'defaultTables',
      'defaultMetrics',
      'defaultDimensions',
    ]),
  };
}

export function readTerms(v: unknown): Term[] {
  return collection(v, 'terms').map((raw, i) => {
    const type = text(raw.type) as TermType;
    return {
      id: first(raw, 'id') || `term_${i}`,
      term: first(raw, 'term', 'name'),
      type: TERM_TYPES.includes(type) ? type : 'concept',
      synonyms: list(raw.synonyms),
      synonymsZh: list(raw.synonymsZh),
      synonymsEn: list(raw.synonymsEn),
      description: first(raw, 'description', 'definition'),
      extra: rest(raw, [
        'id',
        'term',
        'name',
        'type',
        'synonyms',
        'synonymsZh',
        'synonymsEn',
        'description',
        'definition',
      ]),
    };
  });
}

export function readMetrics(v: unknown): Metric[] {
  return collection(v, 'metrics').map((raw, i) => ({
    id: first(raw, 'id') || `metric_${i}`,
    name: first(raw, 'name'),
    table: first(raw, 'table'),
    expression: first(raw, 'expression', 'formula'),
    description: first(raw, 'description', 'definition'),
    synonyms: list(raw.synonyms),
    synonymsZh: list(raw.synonymsZh),
    synonymsEn: list(raw.synonymsEn),
    relatedDimensions: list(raw.relatedDimensions),
    aggregationType: first(raw, 'aggregationType'),
    extra: rest(raw, [
      'id',
      'name',
      'table',
      'expression',
      'formula',
      'description',
      'definition',
      'synonyms',
      'synonymsZh',
      'synonymsEn',
      'relatedDimensions',
      'aggregationType',
    ]),
  }));
}

export function readEntities(v: unknown): Entity[] {
  return collection(v, 'entities').map((raw, i) => ({
    id: first(raw, 'id') || `entity_${i}`,
    name: first(raw, 'name'),
    table: first(raw, 'table'),
    primaryKey: first(raw, 'primaryKey', 'idField'),
    description: first(raw, 'description'),
    interfaces: firstList(raw, 'interfaces', 'implements'),
    extra: rest(raw, [
      'id',
      'name',
      'table',
      'primaryKey',
      'idField',
      'description',
      'interfaces',
      'implements',
    ]),
  }));
}

export function readJoins(v: unknown): Join[] {
  return collection(v, 'joins').map((raw, i) => ({
    id: first(raw, 'id') || `join_${i}`,
    source: first(raw, 'source', 'sourceEntity', 'fromEntity', 'left', 'leftTable'),
    target: first(raw, 'target', 'targetEntity', 'toEntity', 'right', 'rightTable'),
    leftTable: first(raw, 'leftTable', 'fromTable'),
    rightTable: first(raw, 'rightTable', 'toTable'),
    joinType: first(raw, 'joinType', 'type', 'relationship'),
    condition: first(raw, 'condition', 'joinCondition'),
    description: first(raw, 'description'),
    extra: rest(raw, [
      'id',
      'source',
      'sourceEntity',
      'fromEntity',
      'left',
      'target',
      'targetEntity',
      'toEntity',
      'right',
      'leftTable',
      'fromTable',
      'rightTable',
      'toTable',
      'joinType',
      'type',
      'relationship',
      'condition',
      'joinCondition',
      'description',
    ]),
  }));
}

export function readScenarios(v: unknown): Scenario[] {
  return collection(v, 'scenarios').map((raw) => ({
    id: first(raw, 'id'),
    name: first(raw, 'name'),
    description: first(raw, 'description'),
    requiredTables: firstList(raw, 'requiredTables', 'tables'),
    preferredMetrics: firstList(raw, 'preferredMetrics', 'metrics'),
    preferredDimensions: firstList(raw, 'preferredDimensions', 'dimensions'),
    checks: list(raw.checks),
    intentSignals: list(raw.intentSignals),
    suggestedPrompts: list(raw.suggestedPrompts),
    fallbackPrompts: list(raw.fallbackPrompts),
    extra: rest(raw, [
      'id',
      'name',
      'description',
      'requiredTables',
      'tables',
      'preferredMetrics',
      'metrics',
      'preferredDimensions',
      'dimensions',
      'checks',
      'intentSignals',
      'suggestedPrompts',
      'fallbackPrompts',
    ]),
  }));
}

export function readQueries(v: unknown): VerifiedQuery[] {
  return collection(v, 'queries').map((raw) => {
    const evidence = isRaw(raw.evidenceCapability) ? raw.evidenceCapability : {};
    return {
      id: first(raw, 'id', 'name'),
      name: first(raw, 'name'),
      description: first(raw, 'description'),
      tags: list(raw.tags),
      category: first(raw, 'category'),
      canSupport: list(evidence.canSupport),
      canRefute: list(evidence.canRefute),
      extra: rest(raw, ['id', 'name', 'description', 'tags', 'category']),
    };
  });
}

export function readTemplates(v: unknown): CausalTemplate[] {
  return collection(v, 'templates').map((raw) => {
    const hyps = Array.isArray(raw.generatedHypotheses) ? raw.generatedHypotheses.filter(isRaw) : [];
    const vq: Record<string, string> = {};
    if (isRaw(raw.verificationQueries))
      for (const [k, val] of Object.entries(raw.verificationQueries)) if (text(val)) vq[k] = text(val);
    return {
      id: first(raw, 'id', 'triggerMetric'),
      triggerMetric: first(raw, 'triggerMetric'),
      triggerCondition: first(raw, 'triggerCondition'),
      generatedHypotheses: hyps.map((h) => ({ dimension: text(h.dimension), template: text(h.template) })),
      verificationQueries: vq,
      extra: rest(raw, [
        'id',
        'triggerMetric',
        'triggerCondition',
        'generatedHypotheses',
        'verificationQueries',
      ]),
    };
  });
}

export function readChecks(v: unknown): Check[] {
  return collection(v, 'checks').map((raw) => ({
    id: first(raw, 'id', 'name', 'title'),
    name: first(raw, 'name', 'title'),
    type: first(raw, 'type'),
    queryId: first(raw, 'queryId'),
    outputs: list(raw.outputs),
    threshold: text(raw.threshold),
    condition: first(raw, 'condition'),
    extra: rest(raw, ['id', 'name', 'title', 'type', 'queryId', 'outputs', 'threshold', 'condition']),
  }));
}

export function readInterfaces(v: unknown): InterfaceDef[] {
  const items = Array.isArray(v)
    ? v
    : isRaw(v) && Array.isArray(v.interfaces)
      ? (v.interfaces as unknown[])
      : [];
  const out: InterfaceDef[] = [];
  for (const item of items) {
    if (typeof item === 'string') {
      if (item.trim()) out.push({ id: item, name: item, description: '', extra: {} });
    } else if (isRaw(item)) {
      const id = first(item, 'id', 'apiName', 'name');
      out.push({
        id,
        name: first(item, 'name', 'id', 'apiName', 'displayName'),
        description: first(item, 'description', 'displayName'),
        extra: rest(item, ['id', 'apiName', 'name', 'displayName', 'description']),
      });
    }
  }
  return out;
}

/** Reads a package document (a domain detail or a wizard's docs). */
export function readPackage(v: unknown): PackageDocs {
  const raw = isRaw(v) ? v : {};
  return {
    pack: readPack(raw.pack, raw),
    terms: readTerms(raw.terms ?? raw.glossary),
    metrics: readMetrics(raw.metrics),
    entities: readEntities(raw.entities),
    joins: readJoins(raw.joins),
    playbooks: readScenarios(raw.playbooks ?? raw.scenarios),
    verifiedQueries: readQueries(raw.verifiedQueries),
    causalTemplates: readTemplates(raw.causalTemplates),
    checks: readChecks(raw.checks),
    interfaces: readInterfaces(raw.interfaces),
  };
}

export function readDetail(v: unknown): DomainDetail {
  const raw = isRaw(v) ? v : {};
  return {
    docs: readPackage(raw),
    status: first(raw, 'packStatus', 'status'),
    name: first(raw, 'name', 'packName'),
    description: first(raw, 'description'),
    connectionId: first(raw, 'connectionId'),
    project: first(raw, 'project'),
  };
}

export function emptyPackage(): PackageDocs {
  return readPackage({});
}

/** Drops absent values (empty texts and lists) so that written items carry only what they hold. */
function compact(fields: Raw): Raw {
  const out: Raw = {};
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined || v === '') continue;
    if (Array.isArray(v) && v.length === 0) continue;
    out[k] = v;
  }
  return out;
}

export function writeTerm(t: Term): Raw {
  return {
    ...t.extra,
    ...compact({
      id: t.id,
      term: t.term,
      type: t.type,
      synonyms: t.synonyms,
      synonymsZh: t.synonymsZh,
      synonymsEn: t.synonymsEn,
      description: t.description,
    }),
  };
}
export function writeMetric(m: Metric): Raw {
  return {
    ...m.extra,
    ...compact({
      id: m.id,
      name: m.name,
      table: m.table,
      expression: m.expression,
      description: m.description,
      synonyms: m.synonyms,
      synonymsZh: m.synonymsZh,
      synonymsEn: m.synonymsEn,
      relatedDimensions: m.relatedDimensions,
      aggregationType: m.aggregationType,
    }),
  };
}
export function writeEntity(e: Entity): Raw {
  return {
    ...e.extra,
    ...compact({
      id: e.id,
      name: e.name,
      table: e.table,
      primaryKey: e.primaryKey,
      description: e.description,
      interfaces: e.interfaces,
    }),
  };
}
export function writeJoin(j: Join): Raw {
  return {
    ...j.extra,
    ...compact({
      id: j.id,
      source: j.source,
      target: j.target,
      leftTable: j.leftTable,
      rightTable: j.rightTable,
      joinType: j.joinType,
      condition: j.condition,
      description: j.description,
    }),
  };
}
function writeScenario(s: Scenario): Raw {
  return {
    ...s.extra,
    ...compact({
      id: s.id,
      name: s.name,
      description: s.description,
      requiredTables: s.requiredTables,
      preferredMetrics: s.preferredMetrics,
      preferredDimensions: s.preferredDimensions,
      checks: s.checks,
      intentSignals: s.intentSignals,
      suggestedPrompts: s.suggestedPrompts,
      fallbackPrompts: s.fallbackPrompts,
    }),
  };
}
function writeQuery(q: VerifiedQuery): Raw {
  const evidence = isRaw(q.extra.evidenceCapability) ? q.extra.evidenceCapability : {};
  return {
    ...q.extra,
    ...compact({ id: q.id, name: q.name, description: q.description, tags: q.tags, category: q.category }),
    ...(q.canSupport.length || q.canRefute.length
      ? { evidenceCapability: { ...evidence, canSupport: q.canSupport, canRefute: q.canRefute } }
      : {}),
  };
}
function writeTemplate(c: CausalTemplate): Raw {
  return {
    ...c.extra,
    ...compact({
      id: c.id,
      triggerMetric: c.triggerMetric,
      triggerCondition: c.triggerCondition,
      generatedHypotheses: c.generatedHypotheses,
    }),
    ...(Object.keys(c.verificationQueries).length ? { verificationQueries: c.verificationQueries } : {}),
  };
}
function writeCheck(c: Check): Raw {
  return {
    ...c.extra,
    ...compact({
      id: c.id,
      name: c.name,
      type: c.type,
      queryId: c.queryId,
      outputs: c.outputs,
      threshold: c.threshold,
      condition: c.condition,
    }),
  };
}
function writeInterface(i: InterfaceDef): Raw {
  return { ...i.extra, ...compact({ id: i.id, name: i.name, description: i.description }) };
}
export function writePack(p: PackInfo): Raw {
  return {
    ...p.extra,
    ...compact({
      domain: p.domain,
      name: p.name,
      description: p.description,
      keywords: p.keywords,
      defaultTables: p.defaultTables,
      defaultMetrics: p.defaultMetrics,
      defaultDimensions: p.defaultDimensions,
    }),
  };
}

/** The full package as it is sent for publishing and enhancement. */
export function writePackage(docs: PackageDocs): Raw {
  return {
    pack: writePack(docs.pack),
    terms: { terms: docs.terms.map(writeTerm) },
    metrics: { metrics: docs.metrics.map(writeMetric) },
    entities: { entities: docs.entities.map(writeEntity) },
    joins: { joins: docs.joins.map(writeJoin) },
    verifiedQueries: { queries: docs.verifiedQueries.map(writeQuery) },
    playbooks: { scenarios: docs.playbooks.map(writeScenario) },
    causalTemplates: { templates: docs.causalTemplates.map(writeTemplate) },
    interfaces: docs.interfaces.map(writeInterface),
    checks: { checks: docs.checks.map(writeCheck) },
  };
}

/** The synonyms shown for an item: Chinese, English, then the plain ones, without repeats. */
export function allSynonyms(item: {
  synonyms: string[];
  synonymsZh: string[];
  synonymsEn: string[];
}): string[] {
  return [...new Set([...item.synonymsZh, ...item.synonymsEn, ...item.synonyms])];
}

/** verifiedQueries → VERIFIED_QUERIES; names already in capitals stay. */
export function scopeToUpper(scope: string): string {
  if (/^[A-Z0-9_]+$/.test(scope)) return scope;
  return scope.replace(/[A-Z]/g, (c) => `_${c}`).toUpperCase();
}
