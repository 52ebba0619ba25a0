import type { ResultColumn, ResultRow } from '../execution/executeSql';
import type { QueryResult } from '../state/queryExecutionStore';

/** A query-history record as the backend stores it: columns and rows as JSON texts. */
export interface HistoryRecord {
  id: string | number;
  sqlText?: string;
  columnsJson?: string | null;
  rowsJson?: string | null;
  rowCount?: number;
  duration?: number;
  timestamp?: number;
  status?: string;
  error?: string | null;
  connectionId?: string | null;
  logviewUrl?: string | null;
}

function parseList<T>(text: string | null | undefined, what: string): T[] {
  if (!text) return [];
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) throw new Error(`${what} is not a list`);
  return parsed as T[];
}

/** The history record as a result; unreadable JSON texts are an error, never an empty result. */
export function historyRecordToResult(record: HistoryRecord): QueryResult {
  const rows = parseList<ResultRow>(record.rowsJson, 'rowsJson');
  return {
    id: String(record.id),
    sql: record.sqlText ?? '',
    columns: parseList<ResultColumn>(record.columnsJson, 'columnsJson'),
    rows,
    rowCount: record.rowCount ?? rows.length,
    duration: record.duration ?? 0,
    timestamp: record.timestamp ?? 0,
    status: record.status ?? 'success',
    connectionId: record.connectionId ?? '',
    logviewUrl: record.logviewUrl ?? null,
    ...(record.error ? { error: record.error } : {}),
  };
}

/** A tab payload that is already a result (it has its column list) rather than a bare record. */
export function asQueryResult(payload: Record<string, unknown>): QueryResult | null {
  if (!Array.isArray(payload.columns) || !Array.isArray(payload.rows)) return null;
  return payload as unknown as QueryResult;
}
