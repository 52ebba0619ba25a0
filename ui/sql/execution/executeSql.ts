import type { ApiClient } from '../../api/client';
import { QueryCancelledError, QueryExecutionError } from '../../api/errors';
import { fetchProgressPercent, type FetchStatusRecord } from './fetchProgress';
import { waitForJobEnd } from './jobEnd';
import { translate } from '../../i18n';
import { displayServerText } from '../../i18n/serverTexts';

/** A result column: the shown type, and the warehouse's own type where it says more. */
export interface ResultColumn {
  name: string;
  type: string;
  vexaType?: string;
}

export type ResultRow = Record<string, unknown>;

/** The result as the backend answers it. */
export interface RawQueryResult {
  columns: ResultColumn[];
  rows: ResultRow[];
  rowCount: number;
  [field: string]: unknown;
}

export interface ExecutedResult extends RawQueryResult {
  instanceId: string;
  logviewUrl: string;
}

/** Stage progress as the backend reports it. */
export interface BackendStage {
  name: string;
  finishedPercentage: number;
  inputRecords?: number;
  outputRecords?: number;
}

export interface ProgressMeta {
  instanceId: string;
  logviewUrl: string;
}

export type OnProgress = (
  message: string,
  percent: number,
  stages?: BackendStage[],
  meta?: ProgressMeta,
) => void;

interface SubmitAnswer {
  instanceId: string;
  logviewUrl?: string;
  type?: string;
}

interface StatusAnswer {
  status?: string;
  terminationStatus?: string;
}

export const POLL_INTERVAL_MS = 1000;
export const FETCH_STATUS_INTERVAL_MS = 600;
export const MAX_POLLS = 600;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Runs one statement to its result: submit, poll the job once a second (with its stages while it
 * runs), then fetch the result while following the download's progress.
 */
export async function executeSQL(
  client: ApiClient,
  sql: string,
  onProgress: OnProgress,
  project: string,
  filePath?: string,
  fileContent?: string,
): Promise<ExecutedResult> {
  onProgress(translate('queryRun.submitting'), 0);
  const submitted = await client.submitSQL<SubmitAnswer>(sql, project, { filePath, fileContent });
  const meta: ProgressMeta = { instanceId: submitted.instanceId, logviewUrl: submitted.logviewUrl ?? '' };
  onProgress(translate('queryRun.submitted'), 5, undefined, meta);
  const finish = (result: RawQueryResult): ExecutedResult => ({ ...result, ...meta });

  if (submitted.type === 'desc') {
    onProgress(translate('queryRun.gettingResult'), 95, undefined, meta);
    const result = await client.getQueryResult<RawQueryResult>(meta.instanceId, sql, project || undefined);
    onProgress(translate('queryRun.finished'), 100, undefined, meta);
    return finish(result);
  }

  let polls = 0;
  for (;;) {
    // The poll interval is the fallback; the job's log stream ending wakes the poll at once.
    await waitForJobEnd(meta.instanceId, POLL_INTERVAL_MS);
    polls += 1;
    let status: StatusAnswer;
    try {
      status = await client.getInstanceStatus<StatusAnswer>(meta.instanceId);
    } catch (error) {
      onProgress(translate('queryRun.pollRetry', { seconds: polls }), 5, undefined, meta);
      if (polls >= MAX_POLLS) throw new Error(translate('queryRun.pollTimeout', { error: messageOf(error) }));
      continue;
    }
    const state = String(status.status ?? '');
    if (state === 'RUNNING' || state === 'Running') {
      let stages: BackendStage[] = [];
      try {
        const answer = await client.getInstanceProgress<BackendStage[]>(meta.instanceId);
        if (Array.isArray(answer)) stages = answer;
      } catch {
        stages = [];
      }
      let percent: number;
      let label: string;
      if (stages.length > 0) {
        const avg = stages.reduce((sum, s) => sum + (Number(s.finishedPercentage) || 0), 0) / stages.length;
        percent = Math.floor(5 + avg * 0.55);
        label = `stages avg ${avg.toFixed(1)}%`;
      } else {
        percent = Math.min(5 + polls, 58);
        label = 'no stage info';
      }
      onProgress(translate('queryRun.running', { state, seconds: polls, label }), percent, stages, meta);
      continue;
    }
    if (state === 'TERMINATED' || state === 'Terminated') {
      if (status.terminationStatus === 'Failed') {
        let message = translate('queryRun.executionFailed');
        let errorDetails: unknown;
        try {
          errorDetails = await client.getQueryResult(meta.instanceId);
          message = JSON.stringify(errorDetails);
        } catch (error) {
          const text = messageOf(error);
          if (!text.startsWith('{')) message = text;
        }
        throw new QueryExecutionError(message, {
          ...meta,
          connectionId: client.getConnectionId() ?? '',
          sql,
          project,
          errorDetails,
        });
      }
      if (status.terminationStatus === 'Cancelled') {
        throw new QueryCancelledError(translate('queryRun.wasCancelled'), {
          ...meta,
          connectionId: client.getConnectionId() ?? '',
        });
      }
      break;
    }
    onProgress(translate('queryRun.waiting', { state, seconds: polls }), 5, undefined, meta);
    if (polls >= MAX_POLLS) throw new Error(translate('queryRun.timeout', { state }));
  }

  // The download: one request for the whole result, its progress asked for beside it.
  const started = Date.now();
  let settled = false;
  const tick = async () => {
    const seconds = Math.floor((Date.now() - started) / 1000);
    try {
      const record = await client.getFetchStatus<FetchStatusRecord>(meta.instanceId);
      if (settled) return;
      if (!record) onProgress(translate('queryRun.fetchingWaiting', { seconds }), 60, undefined, meta);
      else
        onProgress(
          `${displayServerText(record.message)} [${seconds}s]`,
          fetchProgressPercent(record),
          undefined,
          meta,
        );
    } catch {
      // Skipped until the next tick.
    }
  };
  const timer = setInterval(() => void tick(), FETCH_STATUS_INTERVAL_MS);
  try {
    const result = await client.getQueryResult<RawQueryResult>(meta.instanceId);
    settled = true;
    onProgress(translate('queryRun.finished'), 100, undefined, meta);
    return finish(result);
  } finally {
    settled = true;
    clearInterval(timer);
  }
}
