import { translate } from '../i18n';
import { apiBaseUrl } from './base';
import { apiDelete, apiGet, apiPost, apiPut, buildQuery, readEnvelope } from './http';

const BASE = '/api/v1/file-browser';

export interface FileBrowserCursor {
  afterEntryType: string;
  afterName: string;
}

export interface FileBrowserPage<Entry = unknown> {
  entries: Entry[];
  hasMore: boolean;
  nextCursor: FileBrowserCursor | null;
}

export interface UploadStatus {
  status: string;
  error?: string | null;
  [key: string]: unknown;
}

export interface UploadTask {
  taskId: string;
  [key: string]: unknown;
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The client of warehouse file storage; every call but the status poll names its connection. */
export const fileBrowserClient = {
  listRoots<Root = unknown>(connectionId: string, project: string): Promise<Root[]> {
    return apiGet<Root[]>(`${BASE}/roots${buildQuery({ connectionId, project })}`, connectionId);
  },

  listEntries<Entry = unknown>(
    rootId: string,
    parentPath: string,
    connectionId: string,
    project: string,
    cursor?: FileBrowserCursor | null,
    pageSize?: number,
  ): Promise<FileBrowserPage<Entry>> {
    // parentPath is sent even when empty: the root's own listing is asked for with `parentPath=`.
    const params = new URLSearchParams({ rootId, parentPath, connectionId, project });
    if (cursor) {
      params.append('afterEntryType', cursor.afterEntryType);
      params.append('afterName', cursor.afterName);
    }
    if (pageSize !== undefined) params.append('pageSize', String(pageSize));
    return apiGet<FileBrowserPage<Entry>>(`${BASE}/entries?${params.toString()}`, connectionId);
  },

  resolveBlobRef<Ref = unknown>(
    rootId: string,
    path: string,
    connectionId: string,
    project: string,
  ): Promise<Ref> {
    return apiGet<Ref>(
      `${BASE}/resolve-blob-ref${buildQuery({ rootId, path, connectionId, project })}`,
      connectionId,
    );
  },

  async mkdir(rootId: string, path: string, connectionId: string, project: string): Promise<void> {
    await apiPost(`${BASE}/mkdir`, { rootId, path, connectionId, project }, connectionId);
  },

  async rename(
    rootId: string,
    oldPath: string,
    newPath: string,
    version: string | number,
    connectionId: string,
    project: string,
  ): Promise<void> {
    await apiPut(
      `${BASE}/rename`,
      { rootId, oldPath, newPath, version, connectionId, project },
      connectionId,
    );
  },

  async delete(
    rootId: string,
    path: string,
    version: string | number,
    connectionId: string,
    project: string,
  ): Promise<void> {
    await apiDelete(
      `${BASE}/delete${buildQuery({ rootId, path, version, connectionId, project })}`,
      connectionId,
    );
  },

  async upload(
    rootId: string,
    parentPath: string,
    connectionId: string,
    project: string,
    files: readonly File[],
    relativePaths: readonly string[],
  ): Promise<UploadTask> {
    const manifest = {
      rootId,
      parentPath,
      connectionId,
      project,
      entries: files.map((file, index) => ({ relativePath: relativePaths[index] ?? file.name, index })),
    };
    const form = new FormData();
    form.append('manifest', JSON.stringify(manifest));
    for (const file of files) form.append('files', file);
    // No content type of our own: the multipart boundary must come from the HTTP layer.
    const response = await fetch(`${apiBaseUrl()}${BASE}/upload`, {
      method: 'POST',
      headers: { 'X-Connection-Id': connectionId },
      body: form,
    });
    return readEnvelope<UploadTask>(response);
  },

  uploadStatus(taskId: string): Promise<UploadStatus> {
    return apiGet<UploadStatus>(`${BASE}/upload-status${buildQuery({ taskId })}`);
  },

  async waitForUpload(taskId: string, interval = 1500): Promise<UploadStatus> {
    for (;;) {
      await delay(interval);
      const status = await fileBrowserClient.uploadStatus(taskId);
      if (status.status === 'completed') return status;
      if (status.status === 'failed') throw new Error(status.error || translate('apiErrors.uploadFailed'));
    }
  },

  async createRoot(connectionId: string, project: string, storeName: string, mode = 'append'): Promise<void> {
    await apiPost(`${BASE}/create-root`, { connectionId, project, storeName, mode }, connectionId);
  },
};
