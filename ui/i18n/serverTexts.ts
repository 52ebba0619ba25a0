import { translate } from './index';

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
  return text;
}
