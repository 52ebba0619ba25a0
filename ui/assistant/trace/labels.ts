import { isObject, list, nonBlank, num, obj, str } from './json';
import { isFillerText, normaliseText } from './text';
import type { DisplayPayload, JsonObject } from './types';
import { isTextOf, traceWords as t } from './wording';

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
  if (tool === 'listTables') return t('traceText.projectTables');
  return undefined;
}

export function stepDescription(
  tool: string | undefined,
  args: JsonObject | undefined,
  given: string | undefined,
): string {
  if (tool === 'executeQuery') {
    const table = targetLabel(tool, args);
    if (table !== undefined) return t('traceText.queryTable', { table });
  }
  if (tool === 'getTableSchema' && nonBlank(args?.table) !== undefined) {
    return t('traceText.getSchema', { table: String(args?.table) });
  }
  if (tool === 'listTables') return t('traceText.listTables');
  if (tool === 'finish') return t('traceText.finishStep');
  return nonBlank(given) ?? t('traceText.genericStep');
}

export function isPlaceholderDescription(text: string | undefined): boolean {
  if (text === undefined) return true;
  const trimmed = text.trim();
  return (
    trimmed === '' ||
    isTextOf(trimmed, 'traceText.genericStep') ||
    isTextOf(trimmed, 'traceText.executing') ||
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
      if (target !== undefined) return t('traceText.willQueryTable', { table: target });
      return nonBlank(description) ?? t('traceText.willQuery');
    case 'getTableSchema':
      return t('traceText.willReadSchema', { table: target ?? t('traceText.targetTable') });
    case 'listTables':
      return t('traceText.willListTables');
    case 'finish':
      return t('traceText.willFinish');
    default:
      return nonBlank(description) ?? t('traceText.runTool', { tool: tool ?? 'unknown' });
  }
}

export function queryStatusText(status: unknown): string | undefined {
  switch (status) {
    case 'submitted':
      return t('traceText.querySubmitted');
    case 'running':
      return t('traceText.queryRunning');
    case 'terminated':
      return t('traceText.queryTerminated');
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
    if (code !== undefined) return t('traceText.failedWithCode', { code });
    return observation ?? t('traceText.failed');
  }
  const target = targetLabel(input.tool, input.args);
  switch (input.tool) {
    case 'executeQuery': {
      const rows = displayRowCount(input.display) ?? num(raw?.rowCount);
      const subject =
        target !== undefined ? t('traceText.tableSubject', { table: target }) : t('traceText.dataSubject');
      const base =
        rows !== undefined
          ? t('traceText.queryReturned', { subject, rows })
          : t('traceText.queryDone', { subject });
      return observation !== undefined ? t('traceText.withObservation', { base, observation }) : base;
    }
    case 'getTableSchema':
      return observation ?? t('traceText.schemaRead', { table: target ?? t('traceText.targetTable') });
    case 'listTables':
      return observation ?? t('traceText.tablesListed');
    case 'finish': {
      const summaryArg = nonBlank(input.args?.summary);
      if (summaryArg !== undefined && !isFillerText(summaryArg)) return normaliseText(summaryArg);
      for (const field of ['finalAnswer', 'result']) {
        const value = nonBlank(raw?.[field]);
        if (value !== undefined && !isFillerText(value)) return normaliseText(value);
      }
      return observation ?? t('traceText.summaryGenerated');
    }
    default:
      return observation ?? t('traceText.succeeded');
  }
}

export function listOfStrings(value: unknown): string[] {
  return list(value).filter((v): v is string => typeof v === 'string');
}
