import { zh } from './catalogue.zh';
import { i18n, translate } from './index';

/*
 * The server writes a few display texts in English into what it stores (version descriptions)
 * and answers (catalog groups, health details). They are fixed texts, so the workbench reads them
 * as codes and shows them in the language in use; anything else is shown as it came.
 */
const FIXED: ReadonlyMap<string, string> = new Map([
  ['Before execution', 'display.beforeExecution'],
  ['Tables', 'display.tables'],
  ['Partitions', 'display.partitions'],
  ['Local workspace directory', 'display.workspaceDirectory'],
  ['The workspace directory is missing', 'display.workspaceMissing'],
  ['拉取结果中', 'queryRun.fetching'],
  // The agent's fixed texts: step names, route reasons, contract terms and run endings.
  ['执行失败', 'traceText.failed'],
  ['完成任务总结', 'traceText.finishStep'],
  ['本地仓库的分区随写入的数据自动出现，无需预先添加', 'serverText.partitionsAutomatic'],
  ['已搜索 SQL 片段知识库', 'serverText.snippetsSearched'],
  ['已生成图表', 'serverText.chart'],
  ['目标需要多步分析', 'serverText.routeAnalysis'],
  ['目标要求生成图表', 'serverText.routeChart'],
  ['目标要求产出分析报告', 'serverText.routeReport'],
  ['目标是一次简单查询', 'serverText.routeQuery'],
  ['所有写操作均已获用户确认', 'serverText.writesConfirmed'],
  ['达到最大步数', 'serverText.maxSteps'],
  ['任务已被用户停止。', 'serverText.stoppedByUser'],
  ['任务已停止。', 'serverText.stopped'],
  ['*已停止*', 'serverText.stoppedMark'],
  ['确认接受执行结果', 'serverText.acceptTitle'],
  ['本次执行包含经确认的写操作', 'serverText.writeRisk'],
  ['正在理解需求并生成执行计划', 'serverText.planning'],
  // How the steps of a run's provenance graph lead into each other.
  ['拆解', 'serverText.edgeDecompose'],
  ['验证', 'serverText.edgeVerify'],
  ['结果', 'serverText.edgeResult'],
  ['支持', 'serverText.edgeSupport'],
]);

/** Texts with values: a pattern, its key, and how the matched parts become the key's values. */
const PATTERNS: readonly [RegExp, string, (m: RegExpExecArray) => Record<string, unknown>][] = [
  [
    /^查询 数据返回 (\d+) 行$/,
    'traceText.queryReturned',
    (m) => ({ subject: translate('traceText.dataSubject'), rows: m[1] }),
  ],
  [
    /^查询 (.+) 表返回 (\d+) 行$/s,
    'traceText.queryReturned',
    (m) => ({ subject: translate('traceText.tableSubject', { table: m[1] }), rows: m[2] }),
  ],
  [/^已返回 (\d+) 个项目$/, 'serverText.projectsListed', (m) => ({ count: m[1] })],
  [/^已返回项目表列表（(\d+) 张表）$/, 'serverText.tablesListed', (m) => ({ count: m[1] })],
  [/^已获取 (\d+) 张表的结构$/, 'serverText.schemasRead', (m) => ({ count: m[1] })],
  [/^已获取 (.+) 表结构$/s, 'traceText.schemaRead', (m) => ({ table: m[1] })],
  [/^已获取 (.+) 表统计信息$/s, 'serverText.statsRead', (m) => ({ table: m[1] })],
  [/^已返回 (\d+) 个分区$/, 'serverText.partitionsListed', (m) => ({ count: m[1] })],
  [/^已生成图表「(.+)」$/s, 'serverText.chartNamed', (m) => ({ title: m[1] })],
  [/^报告已保存到 (.+)$/s, 'serverText.reportSaved', (m) => ({ path: m[1] })],
  // A result with its row count appended, as a run's provenance shows it.
  [
    /^(.+)（(\d+) 行）$/s,
    'serverText.withRows',
    (m) => ({ text: displayServerText(m[1] ?? ''), rows: m[2] }),
  ],
];
const BEFORE_RESTORING = /^Before restoring v(\d+)$/;
const SQLITE_SCHEMA = /^SQLite (\S+), schema (\d+)$/;
const DB_NOT_ANSWERING = /^The application database does not answer: (.*)$/s;

/*
 * The agent's own texts (what the page writes into a run's trace, and the coded texts the server
 * puts into a run's findings) are kept in Chinese, as the server writes them, and worded here
 * when shown: a trace on screen then follows the language switch, and traces kept by older pages
 * still read. A text is matched against the Chinese templates of these namespaces; the values
 * that filled a template are worded the same way, since they are often texts of their own.
 */
const WORDED_NAMESPACES = ['traceText', 'guardText'] as const;
const NOT_WORDED = new Set(['traceText.listSep', 'traceText.partSep', 'traceText.clauseSep']);
/** How lists inside a text are joined, and the key that joins them in the language in use. */
const LIST_JOINS: readonly [string, string | undefined][] = [
  ['、', 'traceText.listSep'],
  ['；', 'traceText.partSep'],
  ['，', 'traceText.clauseSep'],
  [' + ', undefined],
];
const MAX_DEPTH = 4;

interface Template {
  key: string;
  pattern: RegExp;
  names: string[];
  /** A template of nothing but values and punctuation matches any text with that punctuation. */
  bare: boolean;
}

function leaves(prefix: string, node: unknown, out: [string, string][]): void {
  if (typeof node === 'string') out.push([prefix, node]);
  else if (typeof node === 'object' && node !== null)
    for (const [k, v] of Object.entries(node)) leaves(`${prefix}.${k}`, v, out);
}

/** A text that one text of the agent appends to another (a note in brackets, a clause). */
interface Suffix {
  lead: string;
  pattern: RegExp;
}
/** A mark a note starts with (⚠️, 🚫, ⏸️) and the space after it. */
const NOTE_MARK = /^(\p{Extended_Pictographic}\uFE0F?\s)(.+)$/su;
const SUFFIX_LEADS = /^[（，：][^{]+/;

function buildTemplates(): { fixed: Map<string, string>; templates: Template[]; suffixes: Suffix[] } {
  const entries: [string, string][] = [];
  for (const ns of WORDED_NAMESPACES) leaves(ns, zh[ns], entries);
  const fixed = new Map<string, string>();
  const templates: (Template & { literal: number })[] = [];
  const suffixes: Suffix[] = [];
  for (const [key, value] of entries) {
    if (NOT_WORDED.has(key)) continue;
    const lead = SUFFIX_LEADS.exec(value)?.[0].split('{{')[0];
    if (lead !== undefined) {
      const source = value
        .split(/(\{\{\w+\}\})/)
        .map((part, i) => (i % 2 === 1 ? '(.*?)' : part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
        .join('');
      suffixes.push({ lead, pattern: new RegExp(`^${source}$`, 's') });
    }
    const parts = value.split(/\{\{(\w+)\}\}/);
    if (parts.length === 1) {
      if (!fixed.has(value)) fixed.set(value, key);
      continue;
    }
    const names: string[] = [];
    let source = '^';
    let literal = '';
    parts.forEach((part, i) => {
      if (i % 2 === 1) {
        names.push(part);
        source += '(.*?)';
      } else {
        literal += part;
        source += part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      }
    });
    templates.push({
      key,
      pattern: new RegExp(`${source}$`, 's'),
      names,
      bare: !/[\p{L}\p{N}]/u.test(literal),
      literal: literal.length,
    });
  }
  // The most specific template first: one with a note appended wins over the plain one.
  templates.sort((a, b) => b.literal - a.literal);
  return { fixed, templates, suffixes };
}

const WORDED = buildTemplates();
const wordedCache = new Map<string, string>();
i18n.on('languageChanged', () => wordedCache.clear());

function wordValue(value: string, depth: number): string {
  const whole = wordText(value, depth);
  if (whole !== value) return whole;
  for (const [join, joinKey] of LIST_JOINS) {
    const items = value.split(join);
    if (items.length < 2) continue;
    const worded = items.map((item) => wordText(item, depth));
    if (worded.some((w, i) => w !== items[i]))
      return worded.join(joinKey === undefined ? join : translate(joinKey));
  }
  return value;
}

/**
 * A known text with a known note or clause appended, each part worded on its own. Long leads are
 * tried before whole templates (a template ending in a value would swallow the note); a lone
 * colon only after them.
 */
function wordJoined(text: string, depth: number, strong: boolean): string | undefined {
  for (const suffix of WORDED.suffixes) {
    if (suffix.lead.length >= 2 !== strong) continue;
    const at = text.lastIndexOf(suffix.lead);
    if (at <= 0) continue;
    const tail = text.slice(at);
    if (!suffix.pattern.test(tail)) continue;
    const head = text.slice(0, at);
    const wordedHead = wordText(head, depth + 1);
    if (wordedHead === head) continue;
    return wordedHead + wordText(tail, depth + 1);
  }
  return undefined;
}

function wordText(text: string, depth: number): string {
  if (depth > MAX_DEPTH || text === '') return text;
  const fixedKey = FIXED.get(text) ?? WORDED.fixed.get(text);
  if (fixedKey) return translate(fixedKey);
  const marked = NOTE_MARK.exec(text);
  if (marked) return (marked[1] ?? '') + wordText(marked[2] ?? '', depth);
  const joined = wordJoined(text, depth, true);
  if (joined !== undefined) return joined;
  for (const template of WORDED.templates) {
    const m = template.pattern.exec(text);
    if (!m) continue;
    const values: Record<string, string> = {};
    let headChanged = false;
    template.names.forEach((name, i) => {
      const raw = m[i + 1] ?? '';
      const worded = wordValue(raw, depth + 1);
      if (i === 0 && worded !== raw) headChanged = true;
      values[name] = worded;
    });
    // Only punctuation to go by: the text must start with a known text.
    if (template.bare && !headChanged) continue;
    return translate(template.key, values);
  }
  return wordJoined(text, depth, false) ?? text;
}

const NOTE = /^\*([^*](?:.*[^*])?)\*$/s;

/**
 * A text of several paragraphs is a message with the run's notes appended (each in italics after
 * a blank line): the notes are the agent's texts, the rest is the model's and stays as it is.
 */
function wordNotes(text: string): string {
  return text
    .split('\n\n')
    .map((paragraph) => {
      const note = NOTE.exec(paragraph);
      return note ? `*${wordText(note[1] ?? '', 0)}*` : paragraph;
    })
    .join('\n\n');
}

/** A text of the agent (page-written or coded by the server) in the language in use. */
function agentText(text: string): string {
  const cached = wordedCache.get(text);
  if (cached !== undefined) return cached;
  const worded = text.includes('\n\n') || NOTE.test(text) ? wordNotes(text) : wordText(text, 0);
  if (wordedCache.size > 2000) wordedCache.clear();
  wordedCache.set(text, worded);
  return worded;
}

export function displayServerText(text: string): string {
  const key = FIXED.get(text);
  if (key) return translate(key);
  const restoring = BEFORE_RESTORING.exec(text);
  if (restoring) return translate('display.beforeRestoring', { version: restoring[1] });
  const sqlite = SQLITE_SCHEMA.exec(text);
  if (sqlite) return translate('display.sqliteSchema', { version: sqlite[1], schema: sqlite[2] });
  const db = DB_NOT_ANSWERING.exec(text);
  if (db) return translate('display.dbNotAnswering', { message: db[1] });
  for (const [pattern, patternKey, values] of PATTERNS) {
    const m = pattern.exec(text);
    if (m) return translate(patternKey, values(m));
  }
  return agentText(text);
}

/** A text the server sends as a code with its values beside the text itself. */
export interface CodedText {
  code: string;
  params: Record<string, unknown>;
}

const GUARD_CODE = /^guard\.[A-Za-z]+$/;
/** Lists inside a coded text are joined as the server joins them. */
const CODED_JOINS: Readonly<Record<string, string>> = { 'guard.needEvidence': 'traceText.partSep' };
const DELIVERABLE_KEY = (code: string) => `traceText.deliverable.${code}`;

export function readCodedText(value: unknown): CodedText | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const { code, params } = value as { code?: unknown; params?: unknown };
  if (typeof code !== 'string' || !GUARD_CODE.test(code)) return undefined;
  const values = typeof params === 'object' && params !== null && !Array.isArray(params) ? params : {};
  return { code, params: values as Record<string, unknown> };
}

function codedValue(value: unknown, join: string): string {
  if (Array.isArray(value)) return value.map((v) => codedValue(v, join)).join(translate(join));
  const coded = readCodedText(value);
  if (coded !== undefined) return wordCoded(coded) ?? '';
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

/** A coded text in the language in use; none for a code this page does not know. */
export function wordCoded(coded: CodedText): string | undefined {
  if (coded.code === 'guard.deliverable') {
    const deliverable = coded.params.code;
    if (typeof deliverable !== 'string') return undefined;
    return i18n.exists(DELIVERABLE_KEY(deliverable).replace('.', ':'))
      ? translate(DELIVERABLE_KEY(deliverable))
      : deliverable;
  }
  const key = `guardText.${coded.code.slice('guard.'.length)}`;
  if (!i18n.exists(key.replace('.', ':'))) return undefined;
  const join = CODED_JOINS[coded.code] ?? 'traceText.listSep';
  const values = Object.fromEntries(
    Object.entries(coded.params).map(([name, v]) => [name, codedValue(v, join)]),
  );
  return translate(key, values);
}

/**
 * A value of a finding's details in the language in use: worded from the code the server sent
 * beside it (one code, or one per item of a list), else from the text itself.
 */
export function displayDetailText(text: unknown, code: unknown): string | string[] | undefined {
  if (Array.isArray(text)) {
    const codes = Array.isArray(code) ? code : [];
    return text.map((item, i) => {
      const coded = readCodedText(codes[i]);
      const worded = coded === undefined ? undefined : wordCoded(coded);
      if (worded !== undefined) return worded;
      return typeof item === 'string' ? displayServerText(item) : JSON.stringify(item);
    });
  }
  if (typeof text !== 'string') return undefined;
  const coded = readCodedText(code);
  const worded = coded === undefined ? undefined : wordCoded(coded);
  return worded ?? displayServerText(text);
}
