import { create } from 'zustand';
import { extractQueryErrorMeta, isQueryCancelledError } from '../../api/errors';
import { getApiClient, type ApiClient } from '../../api/client';
import { contextOnceLoaded, useConnectionStore } from '../../workbench/state/connectionStore';
import { randomId } from '../../workbench/state/ids';
import { addToast } from '../../workbench/state/toastStore';
import { setSqlRunner } from '../editor/runSql';
import { classifySqlType, type SqlType } from '../execution/classifySqlType';
import { executeSQL, type BackendStage, type ResultColumn, type ResultRow } from '../execution/executeSql';
import { splitScript } from '../execution/splitScript';
import { translate } from '../../i18n';

export type ExecutionStatus = 'running' | 'success' | 'error' | 'cancelled';
export type StageStatus = 'pending' | 'running' | 'completed' | 'failed';

export interface StageEntry {
  name: string;
  status: StageStatus;
  progress: number;
  inputRows?: number;
  outputRows?: number;
}

export interface LogLine {
  tsMs: number;
  level: 'ERROR' | 'WARN' | 'INFO' | 'DEBUG' | 'TRACE';
  logger: string;
  message: string;
}

export interface QueryResult {
  id: string;
  sql: string;
  columns: ResultColumn[];
  rows: ResultRow[];
  rowCount: number;
  duration: number;
  timestamp: number;
  status: string;
  connectionId: string;
  logviewUrl: string | null;
  error?: string;
}

export interface ExecutionRecord {
  id: string;
  sql: string;
  status: ExecutionStatus;
  progress: number;
  startTime: number;
  endTime?: number;
  connectionId: string;
  sqlType: SqlType;
  stages: StageEntry[];
  instanceId?: string;
  logviewUrl?: string;
  result?: QueryResult;
  error?: string;
  logs?: LogLine[];
}

export type SingleQueryOutcome = { success: true; rowCount: number } | { success: false; error: string };

export const MAX_LOG_LINES = 500;
const FAILURE_TOAST_MS = 6000;
// How long a run asked for at start-up waits for the saved connections.
const CONNECTION_WAIT_MS = 60_000;

export interface QueryExecutionState {
  executions: ExecutionRecord[];
  latestExecution: ExecutionRecord | null;
  cancelledIds: ReadonlySet<string>;
  executeQuery: (sql: string, filePath?: string, fileContent?: string) => Promise<void>;
  executeSingleQuery: (
    sql: string,
    client: ApiClient,
    filePath?: string,
    fileContent?: string,
  ) => Promise<SingleQueryOutcome | undefined>;
  cancelQuery: (executionId: string) => Promise<void>;
  appendLog: (executionId: string, line: LogLine) => void;
  setLogSnapshot: (executionId: string, lines: LogLine[]) => void;
}

function stageFrom(stage: BackendStage): StageEntry {
  const done = Number(stage.finishedPercentage) || 0;
  return {
    name: stage.name,
    status: done >= 100 ? 'completed' : done > 0 ? 'running' : 'pending',
    progress: Math.floor(done),
    inputRows: stage.inputRecords,
    outputRows: stage.outputRecords,
  };
}

export const useQueryExecutionStore = create<QueryExecutionState>((set, get) => {
  /** Replaces one record; every other record and the list order stay as they are. */
  const update = (id: string, change: (record: ExecutionRecord) => ExecutionRecord) => {
    set((state) => {
      const executions = state.executions.map((r) => (r.id === id ? change(r) : r));
      return { executions, latestExecution: executions[0] ?? null };
    });
  };
  const isCancelled = (id: string) => get().cancelledIds.has(id);

  return {
    executions: [],
    latestExecution: null,
    cancelledIds: new Set<string>(),

    executeQuery: async (sql, filePath, fileContent) => {
      let connections = useConnectionStore.getState();
      let context = connections.currentContext;
      if (!context && connections.connectionsLoading) {
        // Right after the start the saved connections may still be on their way: the run waits
        // for them instead of being refused.
        addToast(translate('queryRun.waitingForConnection'), 'info');
        context = await contextOnceLoaded(CONNECTION_WAIT_MS);
        connections = useConnectionStore.getState();
      }
      if (!context) {
        addToast(translate('queryRun.connectFirst'), 'error');
        return;
      }
      const client = connections.getClient();
      if (!client) {
        const record = connections.connections.find((c) => c.id === context.connectionId);
        addToast(
          translate(!record || !record.connected ? 'queryRun.connectionLost' : 'queryRun.connectFirst'),
          'error',
        );
        connections.setCurrentContext(null);
        return;
      }
      const statements = splitScript(sql);
      if (statements.length === 0) {
        addToast(translate('queryRun.nothingToRun'), 'error');
        return;
      }
      const run = get().executeSingleQuery;
      if (statements.length === 1) {
        const outcome = await run(statements[0] ?? '', client, filePath, fileContent);
        if (!outcome) return;
        if (outcome.success) addToast(translate('queryRun.done', { count: outcome.rowCount }), 'success');
        else addToast(translate('queryRun.failed', { error: outcome.error }), 'error', FAILURE_TOAST_MS);
        return;
      }
      addToast(translate('queryRun.startingMany', { count: statements.length }), 'info');
      let succeeded = 0;
      let failed = 0;
      for (const [index, statement] of statements.entries()) {
        const outcome = await run(statement, client, index === 0 ? filePath : undefined, undefined);
        if (outcome?.success) {
          succeeded += 1;
          continue;
        }
        failed += 1;
        // A cancelled statement has no reason text of its own.
        const reason = outcome ? outcome.error : translate('queryRun.cancelled');
        addToast(
          translate('queryRun.statementFailed', { index: index + 1, error: reason }),
          'error',
          FAILURE_TOAST_MS,
        );
        break;
      }
      if (failed === 0) addToast(translate('queryRun.allDone', { count: statements.length }), 'success');
      else if (succeeded > 0) addToast(translate('queryRun.someFailed', { succeeded, failed }), 'error');
    },

    executeSingleQuery: async (sql, client, filePath, fileContent) => {
      const id = randomId();
      const startTime = Date.now();
      const record: ExecutionRecord = {
        id,
        sql,
        status: 'running',
        progress: 0,
        startTime,
        connectionId: client.getConnectionId() ?? '',
        sqlType: classifySqlType(sql),
        stages: [{ name: translate('queryRun.submitStage'), status: 'running', progress: 0 }],
      };
      set((state) => {
        const cancelledIds = new Set(state.cancelledIds);
        cancelledIds.delete(id);
        const executions = [record, ...state.executions];
        return { executions, latestExecution: record, cancelledIds };
      });
      const project = useConnectionStore.getState().currentContext?.projectName ?? '';
      let stopRequested = false;
      try {
        const result = await executeSQL(
          client,
          sql,
          (message, percent, stages, meta) => {
            if (isCancelled(id)) {
              // Stopped while it was being submitted: the job exists now, so it is stopped too
              // rather than left running unseen.
              const known = get().executions.find((r) => r.id === id)?.instanceId;
              if (meta && !known && !stopRequested) {
                stopRequested = true;
                client.cancelQuery(meta.instanceId).catch(() => undefined);
              }
              return;
            }
            update(id, (r) => ({
              ...r,
              progress: percent,
              stages:
                stages && stages.length > 0
                  ? stages.map(stageFrom)
                  : [{ name: message, status: 'running', progress: percent }],
              ...(meta ? { instanceId: meta.instanceId, logviewUrl: meta.logviewUrl } : {}),
            }));
          },
          project,
          filePath,
          fileContent,
        );
        if (isCancelled(id)) return undefined;
        const now = Date.now();
        const queryResult: QueryResult = {
          id: result.instanceId,
          sql,
          columns: result.columns ?? [],
          rows: result.rows ?? [],
          rowCount: result.rowCount ?? result.rows?.length ?? 0,
          duration: now - startTime,
          timestamp: now,
          status: 'success',
          connectionId: record.connectionId,
          logviewUrl: result.logviewUrl || null,
        };
        update(id, (r) => ({
          ...r,
          status: 'success',
          progress: 100,
          endTime: now,
          result: queryResult,
          instanceId: result.instanceId,
          logviewUrl: result.logviewUrl,
          stages: r.stages.map((s) => ({ ...s, status: 'completed', progress: 100 })),
        }));
        return { success: true, rowCount: queryResult.rowCount };
      } catch (error) {
        if (isCancelled(id)) return undefined;
        const meta = extractQueryErrorMeta(error);
        const carried = {
          ...(meta.instanceId ? { instanceId: meta.instanceId } : {}),
          ...(meta.logviewUrl ? { logviewUrl: meta.logviewUrl } : {}),
          ...(meta.connectionId ? { connectionId: meta.connectionId } : {}),
        };
        const now = Date.now();
        if (isQueryCancelledError(error)) {
          update(id, (r) => ({ ...r, ...carried, status: 'cancelled', endTime: now }));
          return undefined;
        }
        const message = error instanceof Error ? error.message : translate('queryRun.unknownError');
        update(id, (r) => ({
          ...r,
          ...carried,
          status: 'error',
          error: message,
          endTime: now,
          stages: r.stages.map((s) => (s.status === 'running' ? { ...s, status: 'failed' } : s)),
        }));
        return { success: false, error: message };
      }
    },

    cancelQuery: async (executionId) => {
      set((state) => {
        const cancelledIds = new Set(state.cancelledIds);
        cancelledIds.add(executionId);
        return { cancelledIds };
      });
      const now = Date.now();
      update(executionId, (r) => ({ ...r, status: 'cancelled', endTime: now }));
      const record = get().executions.find((r) => r.id === executionId);
      if (record?.instanceId) {
        const client =
          (record.connectionId
            ? useConnectionStore.getState().getClientByConnectionId(record.connectionId)
            : null) ?? getApiClient();
        try {
          await client.cancelQuery(record.instanceId);
        } catch {
          // The job may have ended meanwhile; the record is cancelled either way.
        }
      }
      addToast(translate('queryRun.cancelled'), 'info');
    },

    appendLog: (executionId, line) => {
      update(executionId, (r) => {
        const logs = [...(r.logs ?? []), line];
        return { ...r, logs: logs.length > MAX_LOG_LINES ? logs.slice(logs.length - MAX_LOG_LINES) : logs };
      });
    },

    setLogSnapshot: (executionId, lines) => {
      update(executionId, (r) => ({ ...r, logs: lines.slice(-MAX_LOG_LINES) }));
    },
  };
});

// The editor's run commands go through this lifecycle from the moment the store is loaded.
setSqlRunner((sql, filePath, fileContent) =>
  useQueryExecutionStore.getState().executeQuery(sql, filePath, fileContent),
);
