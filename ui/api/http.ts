import { apiBaseUrl } from './base';
import { translate } from '../i18n';
import { QueryCancelledError } from './errors';

/** The `/api/v1` response envelope. */
export interface Envelope<T = unknown> {
  success: boolean;
  data: T;
  message?: string;
}

/** A query value; empty and absent values are left out of the query string. */
export type QueryValue = string | number | boolean | null | undefined;

/**
 * Form-encodes the parameters in the order given. Empty and absent values are dropped so that
 * optional keys never reach the server as `key=`.
 */
export function buildQuery(params: Record<string, QueryValue>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === '') continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

/** Percent-encodes one value placed inside a path (table names, ids, file paths). */
export function encodePathSegment(value: string | number): string {
  return encodeURIComponent(String(value));
}

function isJsonResponse(response: Response): boolean {
  const type = response.headers.get('content-type');
  return type !== null && type.includes('application/json');
}

function isEnvelope(body: unknown): body is Envelope {
  return typeof body === 'object' && body !== null && !Array.isArray(body) && 'success' in body;
}

function envelopeFailureText(body: Envelope, status: number): string {
  const message = typeof body.message === 'string' ? body.message : '';
  return message || translate('apiErrors.requestFailed', { status });
}

const CANCELLED_PREFIX = 'CANCELLED:';

/**
 * Turns a `/api/v1` response into its envelope, or fails. A body that is not an envelope is
 * wrapped, so every caller reads `.data` the same way.
 */
export async function handleResponse<T = unknown>(response: Response): Promise<Envelope<T>> {
  if (!isJsonResponse(response)) {
    throw new Error(translate('apiErrors.notJsonCheckServer', { status: response.status }));
  }
  const body: unknown = await response.json();
  if (isEnvelope(body)) {
    if (!response.ok || body.success === false) {
      const text = envelopeFailureText(body, response.status);
      if (text.startsWith(CANCELLED_PREFIX)) {
        throw new QueryCancelledError(text.slice(CANCELLED_PREFIX.length), {
          instanceId: '',
          logviewUrl: '',
          connectionId: '',
        });
      }
      throw new Error(text);
    }
    return body as Envelope<T>;
  }
  if (!response.ok) throw new Error(translate('apiErrors.requestFailed', { status: response.status }));
  return { success: true, data: body as T };
}

/** Like `handleResponse`, but returns the payload itself; used where no client instance is at hand. */
export async function readEnvelope<T = unknown>(response: Response): Promise<T> {
  if (!isJsonResponse(response)) {
    throw new Error(translate('apiErrors.notJson', { status: response.status }));
  }
  const body: unknown = await response.json();
  if (isEnvelope(body)) {
    if (!response.ok || body.success === false) throw new Error(envelopeFailureText(body, response.status));
    return body.data as T;
  }
  if (!response.ok) throw new Error(translate('apiErrors.requestFailed', { status: response.status }));
  return body as T;
}

function requestHeaders(json: boolean, connectionId?: string | null): Record<string, string> {
  const headers: Record<string, string> = {};
  if (json) headers['Content-Type'] = 'application/json';
  if (connectionId) headers['X-Connection-Id'] = connectionId;
  return headers;
}

/** Sends one `/api/v1` request; the primitive beneath the client and the free functions. */
export function sendRequest(
  method: 'GET' | 'POST' | 'PUT' | 'DELETE',
  path: string,
  body: unknown,
  connectionId?: string | null,
): Promise<Response> {
  const hasBody = method === 'POST' || method === 'PUT';
  const init: RequestInit = {
    method,
    headers: requestHeaders(method !== 'DELETE', connectionId),
  };
  if (hasBody) init.body = JSON.stringify(body);
  return fetch(`${apiBaseUrl()}${path}`, init);
}

export async function apiGet<T = unknown>(path: string, connectionId?: string | null): Promise<T> {
  return readEnvelope<T>(await sendRequest('GET', path, undefined, connectionId));
}

export async function apiPost<T = unknown>(
  path: string,
  body: unknown,
  connectionId?: string | null,
): Promise<T> {
  return readEnvelope<T>(await sendRequest('POST', path, body, connectionId));
}

export async function apiPut<T = unknown>(
  path: string,
  body: unknown,
  connectionId?: string | null,
): Promise<T> {
  return readEnvelope<T>(await sendRequest('PUT', path, body, connectionId));
}

export async function apiDelete<T = unknown>(path: string, connectionId?: string | null): Promise<T> {
  return readEnvelope<T>(await sendRequest('DELETE', path, undefined, connectionId));
}
