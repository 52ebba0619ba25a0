import { apiBaseUrl } from './base';
import { readBlendrunResponse } from './families';
import { buildQuery, encodePathSegment } from './http';

const BASE = '/api/v1/blendrun';

async function request<T>(
  method: 'GET' | 'POST' | 'PUT' | 'DELETE',
  path: string,
  body?: unknown,
): Promise<T> {
  const init: RequestInit = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  return readBlendrunResponse<T>(await fetch(`${apiBaseUrl()}${BASE}${path}`, init));
}

export type OperatorListKind = 'builtin' | 'ai' | 'custom' | 'custom-path' | 'default-path';

/** The client of Blendrun tasks and operators. */
export const blendrunClient = {
  listTasks: <T = unknown>() => request<T>('GET', '/tasks'),
  getTask: <T = unknown>(id: string) => request<T>('GET', `/tasks/${encodePathSegment(id)}`),
  createTask: <T = unknown>(task: unknown) => request<T>('POST', '/tasks', task),
  updateTask: <T = unknown>(id: string, task: unknown) =>
    request<T>('PUT', `/tasks/${encodePathSegment(id)}`, task),
  deleteTask: <T = unknown>(id: string) => request<T>('DELETE', `/tasks/${encodePathSegment(id)}`),
  listOperators: <T = unknown>() => request<T>('GET', '/operators'),
  getTableContext: <T = unknown>(table: string, connectionId: string, project: string, schemaName?: string) =>
    request<T>(
      'GET',
      `/tables/${encodePathSegment(table)}/context${buildQuery({ connectionId, project, schemaName })}`,
    ),
  previewSql: <T = unknown>(id: string, body: unknown = {}) =>
    request<T>('POST', `/tasks/${encodePathSegment(id)}/preview-sql`, body),
  publishTask: <T = unknown>(id: string, body: unknown = {}) =>
    request<T>('POST', `/tasks/${encodePathSegment(id)}/publish`, body),
  /** Operator lists of the settings; their answers are read by the settings view itself. */
  operatorListUrl: (kind: OperatorListKind) => `${apiBaseUrl()}${BASE}/operators/${kind}`,
  reloadOperatorsUrl: () => `${apiBaseUrl()}${BASE}/operators/reload`,
  uploadOperatorUrl: () => `${apiBaseUrl()}${BASE}/operators/upload`,
};
