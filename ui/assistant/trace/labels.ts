import { isObject, list, nonBlank, num, obj, str } from './json';
import { isFillerText, normaliseText } from './text';
import type { DisplayPayload, JsonObject } from './types';

export function tableAfterFrom(sql: string): string | undefined {
  const match = /\bfrom\s+([^\s;,()]+)/i.exec(sql);
  return match?.[1];
}

export function targetLabel(tool: string | undefined, args: JsonObject | undefined): string | undefined {
  if (tool === 'executeQuery') {
    const sql = str(args?.sql);
    return sql === undefined ? undefined : tableAfterFrom(sql);
  }
  if (tool === 'getTableSchema') return nonBlank(args?.table);
  if (tool === 'listTables') return '项目表列表';
  return undefined;
}

export function stepDescription(
  tool: string | undefined,
  args: JsonObject | undefined,
  given: string | undefined,
): string {
  if (tool === 'executeQuery') {
    const table = targetLabel(tool, args);
    if (table !== undefined) return `查询 ${table} 表`;
  }
  if (tool === 'getTableSchema' && nonBlank(args?.table) !== undefined) {
    return `获取 ${String(args?.table)} 表结构`;
  }
  if (tool === 'listTables') return '列出项目表';
  if (tool === 'finish') return '完成任务总结';
  return nonBlank(given) ?? '执行步骤';
}

export function isPlaceholderDescription(text: string | undefined): boolean {
  if (text === undefined) return true;
  const trimmed = text.trim();
  return (
    trimmed === '' ||
    trimmed === '执行步骤' ||
    trimmed === '执行中...' ||
    trimmed.startsWith('Direct skill execution:')
  );
}

export function toolCallSummary(
  tool: string | undefined,
  args: JsonObject | undefined,
  description: string | undefined,
): string {
  const target = targetLabel(tool, args);
  switch (tool) {
    case 'executeQuery':
      if (target !== undefined) return `准备查询 ${target} 表，获取后续分析所需数据`;
      return nonBlank(description) ?? '准备执行 SQL 查询，获取分析数据';
    case 'getTableSchema':
      return `读取 ${target ?? '目标表'} 的表结构，确认字段与查询方式`;
    case 'listTables':
      return '列出当前项目可用表，确定分析对象';
    case 'finish':
      return '整理前面各步结果并生成最终总结';
    default:
      return nonBlank(description) ?? `执行 ${tool ?? 'unknown'} 工具`;
  }
}

export function queryStatusText(status: unknown): string | undefined {
  switch (status) {
    case 'submitted':
      return '查询已提交，等待执行...';
    case 'running':
      return '查询执行中...';
    case 'terminated':
      return '查询已结束，等待结果同步...';
    default:
      return undefined;
  }
}

export function asDisplay(value: unknown): DisplayPayload | undefined {
  if (!isObject(value) || typeof value.type !== 'string' || !isObject(value.payload)) {
    return undefined;
  }
  return { type: value.type, payload: value.payload };
}

export interface ResultSummaryInput {
  tool: string | undefined;
  args: JsonObject | undefined;
  success: boolean;
  serverSummary?: unknown;
  rawResult?: unknown;
  display?: DisplayPayload;
  observation?: string;
}

function displayRowCount(display: DisplayPayload | undefined): number | undefined {
  if (display === undefined) return undefined;
  return (
    num(display.payload.rowCount) ??
    (Array.isArray(display.payload.rows) ? display.payload.rows.length : undefined)
  );
}

export function resultSummary(input: ResultSummaryInput): string {
  const server = nonBlank(input.serverSummary);
  if (server !== undefined) return normaliseText(server);
  const raw = obj(input.rawResult);
  const observation = nonBlank(input.observation);
  if (!input.success) {
    const code = nonBlank(raw?.errorCode) ?? nonBlank(raw?.errorType);
    if (code !== undefined) return `执行失败（${code}）`;
    return observation ?? '执行失败';
  }
  const target = targetLabel(input.tool, input.args);
  switch (input.tool) {
    case 'executeQuery': {
      const rows = displayRowCount(input.display) ?? num(raw?.rowCount);
      const subject = target !== undefined ? `${target} 表` : '数据';
      const base = rows !== undefined ? `查询 ${subject}返回 ${rows} 行` : `查询 ${subject}已完成`;
      return observation !== undefined ? `${base}，${observation}` : base;
    }
    case 'getTableSchema':
      return observation ?? `已获取 ${target ?? '目标表'} 表结构`;
    case 'listTables':
      return observation ?? '已返回项目表列表';
    case 'finish': {
      const summaryArg = nonBlank(input.args?.summary);
      if (summaryArg !== undefined && !isFillerText(summaryArg)) return normaliseText(summaryArg);
      for (const field of ['finalAnswer', 'result']) {
        const value = nonBlank(raw?.[field]);
        if (value !== undefined && !isFillerText(value)) return normaliseText(value);
      }
      return observation ?? '已生成最终总结';
    }
    default:
      return observation ?? '执行成功';
  }
}

export function listOfStrings(value: unknown): string[] {
  return list(value).filter((v): v is string => typeof v === 'string');
}
