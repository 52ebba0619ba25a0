import { apiBaseUrl } from './base';
import { buildQuery, encodePathSegment } from './http';

/**
 * Requests of the import and export families. Their answers are read by the views that own
 * them (the wizard, the task list, the results export), so these return the raw response.
 */
export const importClient = {
  checkTableExists: (projectName: string, tableName: string, connectionId: string) =>
    fetch(
      `${apiBaseUrl()}/api/v1/import/check-table-exists${buildQuery({ projectName, tableName, connectionId })}`,
    ),
  upload: (file: File) => {
    const form = new FormData();
    form.append('file', file);
    return fetch(`${apiBaseUrl()}/api/v1/import/upload`, { method: 'POST', body: form });
  },
  preview: (fileId: string) => fetch(`${apiBaseUrl()}/api/v1/import/preview/${encodePathSegment(fileId)}`),
  generateDdl: (body: unknown) => postJson('/api/v1/import/generate-ddl', body),
  createTask: (task: unknown) => postJson('/api/v1/import/tasks', task),
  listTasks: () => fetch(`${apiBaseUrl()}/api/v1/import/tasks`),
  deleteTask: (taskId: string) =>
    fetch(`${apiBaseUrl()}/api/v1/import/tasks/${encodePathSegment(taskId)}`, { method: 'DELETE' }),
  downloadTask: (taskId: string) =>
    fetch(`${apiBaseUrl()}/api/v1/import/tasks/${encodePathSegment(taskId)}/download`),
  taskLog: (taskId: string) => fetch(`${apiBaseUrl()}/api/v1/import/tasks/${encodePathSegment(taskId)}/log`),
  exportParquet: (columns: unknown, rows: unknown) => postJson('/api/v1/export/parquet', { columns, rows }),
  testAiChat: (apiUrl: string, apiKey: string, model: string) =>
    postJson('/api/v1/ai-chat/test', { apiUrl, apiKey, model }),
};

function postJson(path: string, body: unknown): Promise<Response> {
  return fetch(`${apiBaseUrl()}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}
