import { translate } from '../../i18n';
import { ALIAS_STOP_WORDS, SET_FLAGS, SQL_FUNCTIONS, SQL_KEYWORDS, SQL_TEMPLATES } from './sqlLanguage';

export type CandidateKind = 'keyword' | 'function' | 'table' | 'column' | 'snippet' | 'property';

export interface CompletionCandidate {
  label: string;
  kind: CandidateKind;
  insertText: string;
  insertAsSnippet: boolean;
  detail?: string;
  documentation?: string;
  /** A catalogue text shown as the documentation, worded when the list is shown. */
  documentationKey?: string;
  sortText: string;
}

/** The documentation a completion item shows, in the language in use. */
export function candidateDocumentation(candidate: CompletionCandidate): string | undefined {
  return candidate.documentationKey ? translate(candidate.documentationKey) : candidate.documentation;
}

export interface IndexedColumn {
  name: string;
  tableName: string;
  qualifiedTableName: string;
  type?: string;
  comment?: string;
}

export interface IndexedTable {
  name: string;
  schemaName?: string;
  projectName?: string;
  qualifiedName: string;
  comment?: string;
  columns: IndexedColumn[];
  /** The catalog node, and whether its columns are in the tree yet (they load on first use). */
  nodeId?: string;
  columnsLoaded?: boolean;
}

export interface CatalogIndex {
  tables: IndexedTable[];
}

/** The shape of a catalog tree node that the index reads. */
export interface CatalogTreeNode {
  id?: string;
  name: string;
  type: string;
  children?: readonly CatalogTreeNode[];
  metadata?: { schema?: unknown; comment?: unknown; dataType?: unknown; [field: string]: unknown };
}

export type ClauseContext =
  | 'statement_start'
  | 'set'
  | 'group_by'
  | 'order_by'
  | 'having'
  | 'where'
  | 'join'
  | 'from'
  | 'into'
  | 'update'
  | 'table'
  | 'desc'
  | 'on'
  | 'select'
  | 'update_set'
  | 'unknown';

const EMPTY_INDEX: CatalogIndex = { tables: [] };

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function collectColumns(node: CatalogTreeNode, table: IndexedTable): void {
  for (const child of node.children ?? []) {
    if (child.type === 'column' || child.type === 'partition-column') {
      table.columns.push({
        name: child.name,
        tableName: table.name,
        qualifiedTableName: table.qualifiedName,
        type: text(child.metadata?.dataType),
        comment: text(child.metadata?.comment),
      });
    }
    collectColumns(child, table);
  }
}

const indexCache = new WeakMap<CatalogTreeNode, CatalogIndex>();

/** Flattens a catalog tree into its tables, each knowing its project, schema and columns. */
export function buildCatalogIndex(tree: CatalogTreeNode | null | undefined): CatalogIndex {
  if (!tree) return EMPTY_INDEX;
  const cached = indexCache.get(tree);
  if (cached) return cached;
  const index = indexTree(tree);
  indexCache.set(tree, index);
  return index;
}

function indexTree(tree: CatalogTreeNode): CatalogIndex {
  const tables: IndexedTable[] = [];
  const walk = (node: CatalogTreeNode, project: string | undefined, schema: string | undefined) => {
    const nextProject = node.type === 'project' ? node.name : project;
    const nextSchema = node.type === 'schema' ? node.name : schema;
    if (node.type === 'table') {
      const schemaName = text(node.metadata?.schema) ?? nextSchema;
      const table: IndexedTable = {
        name: node.name,
        schemaName,
        projectName: nextProject,
        qualifiedName: [nextProject, schemaName, node.name].filter((p) => !!p).join('.'),
        comment: text(node.metadata?.comment),
        columns: [],
        nodeId: node.id,
        columnsLoaded: node.children !== undefined,
      };
      collectColumns(node, table);
      tables.push(table);
      return;
    }
    for (const child of node.children ?? []) walk(child, nextProject, nextSchema);
  };
  walk(tree, undefined, undefined);
  return { tables };
}

/** Comments become a blank, so that words inside them are never read as SQL. */
export function stripComments(sql: string): string {
  return sql.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/--[^\n]*/g, ' ');
}

const CLAUSE_PATTERNS: readonly [ClauseContext, RegExp][] = [
  ['group_by', /\bGROUP\s+BY\b/gi],
  ['order_by', /\bORDER\s+BY\b/gi],
  ['having', /\bHAVING\b/gi],
  ['where', /\bWHERE\b/gi],
  ['join', /\b(?:(?:LEFT|RIGHT|INNER|FULL|CROSS)\s*)?JOIN\b/gi],
  ['from', /\bFROM\b/gi],
  ['into', /\bINTO\b/gi],
  ['update', /\bUPDATE\b/gi],
  ['table', /\bTABLE\b/gi],
  ['desc', /\b(?:DESC|DESCRIBE)\b/gi],
  ['on', /\bON\b/gi],
  ['select', /\bSELECT\b/gi],
  ['update_set', /\bSET\b/gi],
];

export function detectClauseContext(statement: string, beforeCursor: string): ClauseContext {
  const stmt = stripComments(statement);
  const before = stripComments(beforeCursor);
  if (before.trim() === '') return 'statement_start';
  if (/^SET\b/i.test(stmt.trim())) return 'set';
  let best: ClauseContext = 'unknown';
  let bestEnd = -1;
  for (const [context, pattern] of CLAUSE_PATTERNS) {
    pattern.lastIndex = 0;
    for (const match of before.matchAll(pattern)) {
      const end = match.index + match[0].length;
      // Later patterns win ties, hence ">=".
      if (end >= bestEnd) {
        bestEnd = end;
        best = context;
      }
    }
  }
  return best;
}

// Candidates that never change are built once.
const KEYWORD_CANDIDATES: readonly CompletionCandidate[] = SQL_KEYWORDS.map((k) => ({
  label: k,
  kind: 'keyword',
  insertText: k,
  insertAsSnippet: false,
  detail: 'Keyword',
  sortText: `20_${k}`,
}));

const FUNCTION_CANDIDATES: readonly CompletionCandidate[] = SQL_FUNCTIONS.map((f) => ({
  label: f,
  kind: 'function',
  insertText: `${f}($0)`,
  insertAsSnippet: true,
  detail: 'Function',
  sortText: `30_${f}`,
}));

const TEMPLATE_CANDIDATES: readonly CompletionCandidate[] = SQL_TEMPLATES.map((t, i) => ({
  label: t.label,
  kind: 'snippet',
  insertText: t.insertText,
  insertAsSnippet: true,
  detail: t.detail,
  documentationKey: t.documentationKey,
  sortText: `40_${String(i).padStart(2, '0')}_${t.label}`,
}));

const FLAG_CANDIDATES: readonly CompletionCandidate[] = SET_FLAGS.map((f) => ({
  label: `SET ${f.name}`,
  kind: 'property',
  insertText: `SET ${f.name}=${f.values[0]};`,
  insertAsSnippet: false,
  detail: 'Korvane Flag',
  documentationKey: f.descriptionKey,
  sortText: `50_${f.name}`,
}));

// Each list below is free of duplicates by (kind, label, detail) and no two lists share a kind,
// so putting lists together needs no de-duplication pass over the 10,000s of table candidates.
const tableCandidateCache = new WeakMap<CatalogIndex, readonly CompletionCandidate[]>();

function tableCandidates(index: CatalogIndex): readonly CompletionCandidate[] {
  let cached = tableCandidateCache.get(index);
  if (!cached) {
    const seen = new Set<string>();
    const list: CompletionCandidate[] = [];
    for (const t of index.tables) {
      const detail = t.qualifiedName === t.name ? 'Table' : t.qualifiedName;
      const key = `${t.name}:${detail}`;
      if (seen.has(key)) continue;
      seen.add(key);
      list.push({
        label: t.name,
        kind: 'table',
        insertText: t.name,
        insertAsSnippet: false,
        detail,
        documentation: t.comment,
        sortText: `10_${t.qualifiedName}`,
      });
    }
    cached = list;
    tableCandidateCache.set(index, cached);
  }
  return cached;
}

function columnCandidate(c: IndexedColumn): CompletionCandidate {
  return {
    label: c.name,
    kind: 'column',
    insertText: c.name,
    insertAsSnippet: false,
    detail: `${c.qualifiedTableName}.${c.name}${c.type ? ` (${c.type})` : ''}`,
    documentation: c.comment,
    sortText: `00_${c.qualifiedTableName}.${c.name}`,
  };
}

const IDENT = '[`"]?[A-Za-z_][\\w$]*[`"]?';
const TABLE_REF = new RegExp(
  `\\b(?:FROM|JOIN|UPDATE|INTO)\\s+(${IDENT}(?:\\s*\\.\\s*${IDENT}){0,2})(?:\\s+(?:AS\\s+)?([A-Za-z_][\\w$]*))?`,
  'gi',
);
const QUALIFIER_AT_END = /[`"]?([A-Za-z_][\w$]*)[`"]?\.[\w$]*$/;

function normaliseReference(ref: string): string {
  return ref
    .replace(/[`"]/g, '')
    .replace(/\s*\.\s*/g, '.')
    .trim();
}

interface ReferenceLookup {
  /** Lower-case bare name → tables, in catalog order. */
  byName: Map<string, IndexedTable[]>;
  /** Lower-case qualified, schema.name and project.name forms → tables. */
  byQualified: Map<string, IndexedTable[]>;
  position: Map<IndexedTable, number>;
}

const lookupCache = new WeakMap<CatalogIndex, ReferenceLookup>();

function push(map: Map<string, IndexedTable[]>, key: string, table: IndexedTable): void {
  const list = map.get(key);
  if (!list) map.set(key, [table]);
  else if (list[list.length - 1] !== table) list.push(table);
}

// Built once per catalog, so resolving a reference does not walk every table on each keystroke.
function referenceLookup(index: CatalogIndex): ReferenceLookup {
  let lookup = lookupCache.get(index);
  if (!lookup) {
    lookup = { byName: new Map(), byQualified: new Map(), position: new Map() };
    for (const [i, t] of index.tables.entries()) {
      lookup.position.set(t, i);
      push(lookup.byName, t.name.toLowerCase(), t);
      push(lookup.byQualified, t.qualifiedName.toLowerCase(), t);
      if (t.schemaName) push(lookup.byQualified, `${t.schemaName}.${t.name}`.toLowerCase(), t);
      if (t.projectName) push(lookup.byQualified, `${t.projectName}.${t.name}`.toLowerCase(), t);
    }
    lookupCache.set(index, lookup);
  }
  return lookup;
}

/** Every table a reference can mean: by name, by qualified name, or by its last part. */
export function resolveTableReference(ref: string, index: CatalogIndex): IndexedTable[] {
  const wanted = normaliseReference(ref).toLowerCase();
  if (!wanted) return [];
  const last = wanted.slice(wanted.lastIndexOf('.') + 1);
  const lookup = referenceLookup(index);
  const byName = lookup.byName.get(last) ?? [];
  const byQualified = lookup.byQualified.get(wanted) ?? [];
  if (byQualified.length === 0) return [...byName];
  const found = new Set([...byName, ...byQualified]);
  return [...found].sort((a, b) => lookup.position.get(a)! - lookup.position.get(b)!);
}

function columnCandidatesFor(
  statement: string,
  beforeCursor: string,
  index: CatalogIndex,
): CompletionCandidate[] {
  if (index.tables.length === 0) return [];
  const clean = stripComments(statement);
  const aliases = new Map<string, IndexedTable[]>();
  const referenced = new Map<string, IndexedTable>();
  TABLE_REF.lastIndex = 0;
  for (const match of clean.matchAll(TABLE_REF)) {
    const tables = resolveTableReference(match[1]!, index);
    const alias = match[2];
    if (alias && !ALIAS_STOP_WORDS.has(alias.toUpperCase())) aliases.set(alias.toLowerCase(), tables);
    for (const t of tables) if (!referenced.has(t.qualifiedName)) referenced.set(t.qualifiedName, t);
  }
  let tables = [...referenced.values()];
  const qualifier = QUALIFIER_AT_END.exec(stripComments(beforeCursor));
  if (qualifier) {
    const name = qualifier[1]!;
    tables = aliases.get(name.toLowerCase()) ?? resolveTableReference(name, index);
  }
  const seen = new Set<string>();
  const out: CompletionCandidate[] = [];
  for (const t of tables) {
    for (const c of t.columns) {
      const key = `${c.qualifiedTableName}\u0000${c.name}`;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(columnCandidate(c));
    }
  }
  return out;
}

/** The statement around a 1-based line and column, and its text before that point. */
function statementAtCursor(
  fullText: string,
  line: number,
  column: number,
): { statement: string; beforeCursor: string } {
  let lineStart = 0;
  for (let l = 1; l < line; l++) {
    const next = fullText.indexOf('\n', lineStart);
    if (next < 0) break;
    lineStart = next + 1;
  }
  const offset = Math.max(0, Math.min(fullText.length, lineStart + column - 1));
  const previousSemicolon = offset > 0 ? fullText.lastIndexOf(';', offset - 1) : -1;
  const start = previousSemicolon + 1;
  const nextSemicolon = fullText.indexOf(';', offset);
  const end = nextSemicolon < 0 ? fullText.length : nextSemicolon;
  return { statement: fullText.slice(start, end).trim(), beforeCursor: fullText.slice(start, offset) };
}

/**
 * The tables the statement at the cursor names whose columns the catalog has not loaded yet:
 * completion fetches them before it answers, so a table never opened in the catalog still
 * completes its columns.
 */
export function tablesWithoutColumns(
  fullText: string,
  line: number,
  column: number,
  index: CatalogIndex,
): IndexedTable[] {
  if (index.tables.length === 0) return [];
  const { statement } = statementAtCursor(fullText, line, column);
  const out = new Map<string, IndexedTable>();
  TABLE_REF.lastIndex = 0;
  for (const match of stripComments(statement).matchAll(TABLE_REF))
    for (const t of resolveTableReference(match[1]!, index))
      if (t.columnsLoaded === false && t.nodeId) out.set(t.nodeId, t);
  return [...out.values()];
}

/**
 * The candidates for the cursor at a 1-based line and column: only the current statement and
 * the text before the cursor are read.
 */
export function computeCompletions(
  fullText: string,
  line: number,
  column: number,
  index: CatalogIndex,
  manual = false,
): CompletionCandidate[] {
  const { statement, beforeCursor } = statementAtCursor(fullText, line, column);
  const context = detectClauseContext(statement, beforeCursor);
  const lists: (readonly CompletionCandidate[])[] = [];
  if (context === 'set') {
    lists.push(FLAG_CANDIDATES);
    if (manual) lists.push(TEMPLATE_CANDIDATES);
  } else {
    switch (context) {
      case 'from':
      case 'join':
      case 'into':
      case 'update':
      case 'table':
      case 'desc':
        lists.push(tableCandidates(index), KEYWORD_CANDIDATES, FUNCTION_CANDIDATES);
        break;
      case 'select':
      case 'where':
      case 'group_by':
      case 'order_by':
      case 'having':
      case 'on':
      case 'update_set':
        lists.push(
          columnCandidatesFor(statement, beforeCursor, index),
          FUNCTION_CANDIDATES,
          KEYWORD_CANDIDATES,
        );
        break;
      default:
        lists.push(KEYWORD_CANDIDATES, FUNCTION_CANDIDATES, tableCandidates(index));
    }
    if (manual) lists.push(TEMPLATE_CANDIDATES, FLAG_CANDIDATES);
  }

  return ([] as CompletionCandidate[]).concat(...lists);
}
