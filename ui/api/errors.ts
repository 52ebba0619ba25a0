/** What a failed or cancelled query keeps so the execution record can still link to its job. */
export interface QueryErrorMeta {
  instanceId: string;
  logviewUrl: string;
  connectionId: string;
}

export interface QueryExecutionErrorInit extends QueryErrorMeta {
  sql?: string;
  project?: string;
  errorDetails?: unknown;
  cause?: unknown;
}

/** A query instance that ended as failed; carries what the results panel needs to explain it. */
export class QueryExecutionError extends Error {
  readonly instanceId: string;
  readonly logviewUrl: string;
  readonly connectionId: string;
  readonly sql: string | undefined;
  readonly project: string | undefined;
  readonly errorDetails: unknown;

  constructor(message: string, init: QueryExecutionErrorInit) {
    super(message, init.cause === undefined ? undefined : { cause: init.cause });
    this.name = 'QueryExecutionError';
    this.instanceId = init.instanceId;
    this.logviewUrl = init.logviewUrl;
    this.connectionId = init.connectionId;
    this.sql = init.sql;
    this.project = init.project;
    this.errorDetails = init.errorDetails;
  }
}

/** A query instance that was cancelled, or any envelope error marked `CANCELLED:`. */
export class QueryCancelledError extends Error {
  readonly instanceId: string;
  readonly logviewUrl: string;
  readonly connectionId: string;

  constructor(message: string, meta: QueryErrorMeta) {
    super(message);
    this.name = 'QueryCancelledError';
    this.instanceId = meta.instanceId;
    this.logviewUrl = meta.logviewUrl;
    this.connectionId = meta.connectionId;
  }
}

export function isQueryExecutionError(error: unknown): error is QueryExecutionError {
  return error instanceof QueryExecutionError;
}

export function isQueryCancelledError(error: unknown): error is QueryCancelledError {
  return error instanceof QueryCancelledError;
}

/**
 * The job identity of a failed query, from our own error type or from any error-like object
 * that carries the same keys (errors re-thrown by other layers keep them); empty otherwise.
 */
export function extractQueryErrorMeta(error: unknown): Partial<QueryErrorMeta> {
  if (error instanceof QueryExecutionError) {
    return { instanceId: error.instanceId, logviewUrl: error.logviewUrl, connectionId: error.connectionId };
  }
  if (typeof error === 'object' && error !== null && 'instanceId' in error && 'logviewUrl' in error) {
    const record = error as Record<string, unknown>;
    const meta: Partial<QueryErrorMeta> = {};
    if (typeof record.instanceId === 'string') meta.instanceId = record.instanceId;
    if (typeof record.logviewUrl === 'string') meta.logviewUrl = record.logviewUrl;
    if (typeof record.connectionId === 'string') meta.connectionId = record.connectionId;
    return meta;
  }
  return {};
}
