import { apiBaseUrl } from './base';
import { translate } from '../i18n';
import { withAccessToken } from './accessToken';
import { buildQuery, encodePathSegment, handleResponse, type Envelope, type QueryValue } from './http';

/** Fields of a new warehouse connection as the connection dialog sends them. */
export interface ConnectionFields {
  endpoint: string;
  project: string;
  accessKeyId: string;
  accessKeySecret: string;
}

/** A connection as the backend lists it (secrets are never returned). */
export interface BackendConnection {
  id: string;
  name: string;
  endpoint?: string;
  project: string;
  connected: boolean;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
}

export interface SubmitSqlOptions {
  filePath?: string;
  fileContent?: string;
}

export interface InstanceLogHandlers<Line = unknown> {
  onSnapshot?: (lines: Line[]) => void;
  onLine?: (line: Line) => void;
  onError?: (event: Event) => void;
  /** The server closed the stream after its snapshot: the job has ended. */
  onEnd?: () => void;
}

export interface InstanceLogSubscription {
  close: () => void;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The `/api/v1` client. An instance bound to a connection sends `X-Connection-Id` on every
 * request, so the views of one connection never have to pass the id around.
 */
export class ApiClient {
  private connectionId: string | null = null;

  getBaseUrl(): string {
    return apiBaseUrl();
  }

  getConnectionId(): string | null {
    return this.connectionId;
  }

  setConnectionId(id: string | null): void {
    this.connectionId = id;
  }

  handleResponse<T = unknown>(response: Response): Promise<Envelope<T>> {
    return handleResponse<T>(response);
  }

  private headers(json: boolean): Record<string, string> {
    const headers: Record<string, string> = {};
    if (json) headers['Content-Type'] = 'application/json';
    if (this.connectionId) headers['X-Connection-Id'] = this.connectionId;
    return headers;
  }

  async get<T = unknown>(path: string): Promise<Envelope<T>> {
    const response = await fetch(`${apiBaseUrl()}${path}`, { method: 'GET', headers: this.headers(true) });
    return handleResponse<T>(response);
  }

  async post<T = unknown>(path: string, body: unknown): Promise<Envelope<T>> {
    const response = await fetch(`${apiBaseUrl()}${path}`, {
      method: 'POST',
      headers: this.headers(true),
      body: JSON.stringify(body),
    });
    return handleResponse<T>(response);
  }

  async put<T = unknown>(path: string, body: unknown): Promise<Envelope<T>> {
    const response = await fetch(`${apiBaseUrl()}${path}`, {
      method: 'PUT',
      headers: this.headers(true),
      body: JSON.stringify(body),
    });
    return handleResponse<T>(response);
  }

  async del<T = unknown>(path: string): Promise<Envelope<T>> {
    const response = await fetch(`${apiBaseUrl()}${path}`, {
      method: 'DELETE',
      headers: this.headers(false),
    });
    return handleResponse<T>(response);
  }

  // Connections

  async testConnection(fields: ConnectionFields): Promise<ConnectionTestResult> {
    try {
      const envelope = await this.post<{ name?: string }>('/api/v1/connections/test', {
        endpoint: fields.endpoint,
        project: fields.project,
        accessKeyId: fields.accessKeyId,
        accessKeySecret: fields.accessKeySecret,
      });
      return {
        success: true,
        message: envelope.message || translate('apiErrors.connectionOk', { name: envelope.data?.name ?? '' }),
      };
    } catch (error) {
      return { success: false, message: errorText(error) || translate('apiErrors.connectionFailed') };
    }
  }

  async checkConnectionsReady(): Promise<boolean> {
    try {
      const envelope = await this.get<{ ready?: unknown }>('/api/v1/connections/ready');
      return envelope.data?.ready === true;
    } catch {
      return false;
    }
  }

  async listConnections(): Promise<BackendConnection[]> {
    return (await this.get<BackendConnection[]>('/api/v1/connections')).data;
  }

  async createConnection(name: string, fields: ConnectionFields): Promise<BackendConnection> {
    const connection = (
      await this.post<BackendConnection>('/api/v1/connections', {
        name,
        endpoint: fields.endpoint,
        project: fields.project,
        accessKeyId: fields.accessKeyId,
        accessKeySecret: fields.accessKeySecret,
      })
    ).data;
    this.connectionId = connection.id;
    return connection;
  }

  async reconnectConnection(id: string): Promise<BackendConnection> {
    const connection = (
      await this.post<BackendConnection>(`/api/v1/connections/${encodePathSegment(id)}/reconnect`, {})
    ).data;
    this.connectionId = connection.id;
    return connection;
  }

  async disconnectConnection(id: string): Promise<unknown> {
    const data = (await this.post(`/api/v1/connections/${encodePathSegment(id)}/disconnect`, {})).data;
    if (this.connectionId === id) this.connectionId = null;
    return data;
  }

  async removeConnection(id: string): Promise<unknown> {
    const data = (await this.del(`/api/v1/connections/${encodePathSegment(id)}`)).data;
    if (this.connectionId === id) this.connectionId = null;
    return data;
  }

  // Catalog and tables

  async buildCatalogTree<Node = unknown>(project?: string): Promise<Node> {
    return (await this.get<Node>(`/api/v1/catalog${buildQuery({ project })}`)).data;
  }

  async loadMoreTables<Page = unknown>(
    project: string,
    offset: number,
    pageSize: number,
    schema?: string,
  ): Promise<Page> {
    return (
      await this.get<Page>(`/api/v1/catalog/tables${buildQuery({ project, offset, pageSize, schema })}`)
    ).data;
  }

  async loadTableColumns<Node = unknown>(
    tableName: string,
    project?: string,
    schema?: string,
  ): Promise<Node> {
    const path = `/api/v1/tables/${encodePathSegment(tableName)}/columns${buildQuery({ project, schema })}`;
    return (await this.get<Node>(path)).data;
  }

  private tablePath(tableName: string, leaf: string, params: Record<string, QueryValue>): string {
    return `/api/v1/tables/${encodePathSegment(tableName)}/${leaf}${buildQuery(params)}`;
  }

  async getTableMetadata<T = unknown>(tableName: string, project: string, schema?: string): Promise<T> {
    return (await this.get<T>(this.tablePath(tableName, 'metadata', { project, schema }))).data;
  }

  async getTableDDL(tableName: string, project: string, schema?: string): Promise<string> {
    return (await this.get<{ ddl: string }>(this.tablePath(tableName, 'ddl', { project, schema }))).data.ddl;
  }

  async getTableColumns<T = unknown>(tableName: string, project: string, schema?: string): Promise<T> {
    return (await this.get<T>(this.tablePath(tableName, 'schema', { project, schema }))).data;
  }

  async getTableACL<T = unknown>(tableName: string, project: string, schema?: string): Promise<T> {
    return (await this.get<T>(this.tablePath(tableName, 'acl', { project, schema }))).data;
  }

  async previewTableData<T = unknown>(
    tableName: string,
    project: string,
    limit = 100,
    schema?: string,
  ): Promise<T> {
    return (await this.get<T>(this.tablePath(tableName, 'preview', { project, limit, schema }))).data;
  }

  // Queries

  async submitSQL<T = unknown>(sql: string, project: string, options: SubmitSqlOptions = {}): Promise<T> {
    const body: Record<string, string> = { sql, project };
    if (options.filePath) body.filePath = options.filePath;
    if (options.fileContent !== undefined && options.fileContent !== '')
      body.fileContent = options.fileContent;
    return (await this.post<T>('/api/v1/queries/execute', body)).data;
  }

  private queryPath(instanceId: string, leaf: string): string {
    return `/api/v1/queries/${encodePathSegment(instanceId)}/${leaf}`;
  }

  async getInstanceStatus<T = unknown>(instanceId: string): Promise<T> {
    return (await this.get<T>(this.queryPath(instanceId, 'status'))).data;
  }

  async getInstanceProgress<T = unknown>(instanceId: string): Promise<T> {
    return (await this.get<T>(this.queryPath(instanceId, 'progress'))).data;
  }

  async getFetchStatus<T = unknown>(instanceId: string): Promise<T | null> {
    const envelope = await this.get<T | undefined | null>(this.queryPath(instanceId, 'fetch-status'));
    return envelope.data ?? null;
  }

  async getQueryResult<T = unknown>(instanceId: string, sql?: string, project?: string): Promise<T> {
    return (await this.get<T>(`${this.queryPath(instanceId, 'result')}${buildQuery({ sql, project })}`)).data;
  }

  async cancelQuery<T = unknown>(instanceId: string): Promise<T> {
    return (await this.post<T>(this.queryPath(instanceId, 'cancel'), {})).data;
  }

  async getLogviewInfo<T = unknown>(instanceId: string, connectionId?: string): Promise<T> {
    return (await this.get<T>(`${this.queryPath(instanceId, 'logview')}${buildQuery({ connectionId })}`))
      .data;
  }

  // Local storage of the backend

  async getSqlDirectory<T = unknown>(): Promise<T> {
    return (await this.get<T>('/api/v1/storage/sql-directory')).data;
  }

  async getFileTree<T = unknown>(): Promise<T> {
    return (await this.get<T>('/api/v1/storage/files/tree')).data;
  }

  /** Null on any failure: a file that cannot be read opens as missing rather than as an error. */
  async getFileContent(path: string): Promise<string | null> {
    try {
      const data = (await this.get<unknown>(`/api/v1/storage/files/content${buildQuery({ path })}`)).data;
      if (typeof data === 'string') return data;
      if (typeof data === 'object' && data !== null && 'content' in data) {
        const content = (data as { content: unknown }).content;
        return typeof content === 'string' ? content : null;
      }
      return null;
    } catch {
      return null;
    }
  }

  async saveFileContent<T = unknown>(path: string, content: string): Promise<T> {
    return (await this.post<T>('/api/v1/storage/files/save', { path, content })).data;
  }

  async deleteSqlFile<T = unknown>(path: string): Promise<T> {
    return (await this.del<T>(`/api/v1/storage/files${buildQuery({ path })}`)).data;
  }

  async createFolder<T = unknown>(path: string): Promise<T> {
    return (await this.post<T>('/api/v1/storage/folders', { path })).data;
  }

  async deleteFolder<T = unknown>(path: string): Promise<T> {
    return (await this.del<T>(`/api/v1/storage/folders${buildQuery({ path })}`)).data;
  }

  async listHistory<T = unknown>(limit = 50): Promise<T> {
    return (await this.get<T>(`/api/v1/storage/history${buildQuery({ limit })}`)).data;
  }

  async getHistoryById<T = unknown>(id: string | number): Promise<T> {
    return (await this.get<T>(`/api/v1/storage/history/${encodePathSegment(id)}`)).data;
  }

  async listFileVersions<T = unknown>(path: string): Promise<T> {
    return (await this.get<T>(`/api/v1/storage/files/versions${buildQuery({ path })}`)).data;
  }

  async getFileVersion<T = unknown>(versionId: string | number): Promise<T> {
    return (await this.get<T>(`/api/v1/storage/files/versions/${encodePathSegment(versionId)}`)).data;
  }

  async deleteFileVersion<T = unknown>(versionId: string | number): Promise<T> {
    return (await this.del<T>(`/api/v1/storage/files/versions/${encodePathSegment(versionId)}`)).data;
  }

  async restoreFileVersion<T = unknown>(versionId: string | number): Promise<T> {
    return (await this.post<T>(`/api/v1/storage/files/versions/restore/${encodePathSegment(versionId)}`, {}))
      .data;
  }

  async getPreferences<T = Record<string, unknown>>(): Promise<T> {
    return (await this.get<T>('/api/v1/storage/preferences')).data;
  }

  async setPreferences<T = unknown>(preferences: Record<string, unknown>): Promise<T> {
    return (await this.put<T>('/api/v1/storage/preferences', preferences)).data;
  }

  // Snippets

  async getSnippetList<T = unknown>(offset = 0, limit = 50): Promise<T> {
    return (await this.get<T>(`/api/v1/snippets${buildQuery({ offset, limit })}`)).data;
  }

  async searchSnippets<T = unknown>(q: string, topK = 10): Promise<T> {
    return (await this.get<T>(`/api/v1/snippets/search${buildQuery({ q, topK })}`)).data;
  }

  async getSnippetDetail<T = unknown>(id: string | number): Promise<T> {
    return (await this.get<T>(`/api/v1/snippets/${encodePathSegment(id)}`)).data;
  }

  // Blobs: URLs the page loads itself, so they carry the connection in the query, not a header.

  getBlobDownloadUrl(ref: string, connectionId: string, filename?: string, mimeType?: string): string {
    return withAccessToken(
      `${apiBaseUrl()}/api/v1/blob/download${buildQuery({ ref, connectionId, filename, mimeType })}`,
    );
  }

  getBlobPreviewUrl(ref: string, connectionId: string, mimeType?: string): string {
    return withAccessToken(
      `${apiBaseUrl()}/api/v1/blob/preview${buildQuery({ ref, connectionId, mimeType })}`,
    );
  }

  uploadBlobFiles<T = unknown>(files: readonly File[]): Promise<T> {
    return uploadBlobFiles<T>(files);
  }

  // AI configuration: a missing or unreadable configuration reads as "not configured".

  async getAIConfig<T = unknown>(): Promise<T | null> {
    try {
      return (await this.get<T>('/api/v1/ai-config')).data ?? null;
    } catch {
      return null;
    }
  }

  async saveAIConfig<T = unknown>(config: unknown): Promise<T> {
    return (await this.post<T>('/api/v1/ai-config', config)).data;
  }

  async getAIAdvancedConfig<T = unknown>(): Promise<T | null> {
    try {
      return (await this.get<T>('/api/v1/ai-config/advanced')).data ?? null;
    } catch {
      return null;
    }
  }

  async saveAIAdvancedConfig<T = unknown>(config: unknown): Promise<T> {
    return (await this.post<T>('/api/v1/ai-config/advanced', config)).data;
  }

  subscribeInstanceLogs<Line = unknown>(
    instanceId: string,
    handlers: InstanceLogHandlers<Line>,
  ): InstanceLogSubscription {
    return subscribeInstanceLogs(instanceId, handlers);
  }
}

let sharedClient: ApiClient | null = null;

/** The page-wide unbound client, created on first use. */
export function getApiClient(): ApiClient {
  sharedClient ??= new ApiClient();
  return sharedClient;
}

/** A fresh unbound client; the connection store binds one per connected connection. */
export function createApiClient(): ApiClient {
  return new ApiClient();
}

/** Uploads local files for blob columns; one `files` part per file. */
export async function uploadBlobFiles<T = unknown>(files: readonly File[]): Promise<T> {
  if (files.length === 0) throw new Error(translate('apiErrors.noFiles'));
  const form = new FormData();
  for (const file of files) form.append('files', file);
  const response = await fetch(`${apiBaseUrl()}/api/v1/import/upload-blob`, { method: 'POST', body: form });
  type UploadBody = { success?: boolean; data?: T; message?: string };
  let body: UploadBody | null = null;
  try {
    body = (await response.json()) as UploadBody;
  } catch {
    body = null;
  }
  if (!response.ok || !body || body.success === false) {
    throw new Error(
      body?.message || translate('apiErrors.blobUploadFailed', { status: response.statusText }),
    );
  }
  return body.data as T;
}

/** Follows a running query's log through the backend's named `snapshot` and `line` events. */
export function subscribeInstanceLogs<Line = unknown>(
  instanceId: string,
  handlers: InstanceLogHandlers<Line>,
): InstanceLogSubscription {
  const source = new EventSource(
    withAccessToken(`${apiBaseUrl()}/api/v1/queries/${encodePathSegment(instanceId)}/logs/stream`),
  );
  let snapshotSeen = false;
  source.addEventListener('snapshot', (event) => {
    snapshotSeen = true;
    try {
      const parsed = JSON.parse((event as MessageEvent<string>).data) as { lines?: Line[] };
      handlers.onSnapshot?.(Array.isArray(parsed.lines) ? parsed.lines : []);
    } catch (error) {
      console.warn('[logs] unreadable snapshot event skipped', error);
    }
  });
  source.addEventListener('line', (event) => {
    try {
      handlers.onLine?.(JSON.parse((event as MessageEvent<string>).data) as Line);
    } catch (error) {
      console.warn('[logs] unreadable line event skipped', error);
    }
  });
  source.onerror = (event) => {
    // The server ends the stream when the job ends; the browser reports that as an error and
    // would reconnect only to be told the same again.
    if (snapshotSeen) {
      source.close();
      handlers.onEnd?.();
      return;
    }
    handlers.onError?.(event);
  };
  return { close: () => source.close() };
}
