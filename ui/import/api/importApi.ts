import { apiBaseUrl } from '../../api/base';
import { importClient } from '../../api/importClient';

/** The shapes the import views read from the backend. */
export interface ImportTask {
  id: string;
  fileName?: string;
  targetProject?: string;
  targetTable?: string;
  fileType?: string;
  fileSize?: number;
  status: string;
  progress?: number;
  createdAt?: string;
  completedAt?: string;
  importMode?: string;
  error?: string;
}

export type Cell = string | number | boolean | null;

/** Reads `data` of a JSON answer without looking at `success`, as the import views do. */
async function dataOf<T>(response: Response): Promise<T | undefined> {
  try {
    const body = (await response.json()) as { data?: T } | null;
    return body?.data;
  } catch {
    return undefined;
  }
}

/** The server's own message of a failed answer, when it sent one. */
async function messageOf(response: Response): Promise<string> {
  try {
    const body = (await response.clone().json()) as { message?: string } | null;
    return body?.message ?? '';
  } catch {
    return '';
  }
}

/** Thrown for a failed status; the fixed text first, then what the server said. */
async function failure(response: Response, text: string): Promise<Error> {
  const detail = await messageOf(response);
  return new Error(detail ? `${text} (${detail})` : text);
}

export async function uploadImportFile(file: File, errorText: string): Promise<string> {
  const response = await importClient.upload(file);
  if (!response.ok) throw await failure(response, errorText);
  const data = await dataOf<{ fileId?: string }>(response);
  return data?.fileId ?? '';
}

export async function previewImportFile(fileId: string, errorText: string): Promise<Cell[][]> {
  const response = await importClient.preview(fileId);
  if (!response.ok) throw await failure(response, errorText);
  const data = await dataOf<{ sampleData?: Cell[][] }>(response);
  return data?.sampleData ?? [];
}

export async function checkTableExists(
  projectName: string,
  tableName: string,
  connectionId: string,
  errorText: string,
): Promise<boolean> {
  const response = await importClient.checkTableExists(projectName, tableName, connectionId);
  if (!response.ok) throw await failure(response, errorText);
  return (await dataOf<boolean>(response)) === true;
}

/** Why the server answered with its own inference instead of the model's statement. */
export type DdlFallback = 'no_model' | 'model_unusable' | '';

export interface GeneratedDdl {
  ddl: string;
  fallback: DdlFallback;
}

export async function generateDdl(
  body: { fileName: string; sampleData: Cell[][]; targetTable: string },
  signal: AbortSignal,
  errorText: (status: string) => string,
): Promise<GeneratedDdl> {
  const response = await fetch(importClientUrl('/api/v1/import/generate-ddl'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw await failure(response, errorText(response.statusText || String(response.status)));
  const parsed = (await response.json().catch(() => null)) as {
    data?: unknown;
    ddl?: unknown;
    reason?: unknown;
  } | null;
  const fallback: DdlFallback =
    parsed?.reason === 'no_model' || parsed?.reason === 'model_unusable' ? parsed.reason : '';
  if (typeof parsed?.data === 'string') return { ddl: parsed.data, fallback };
  if (typeof parsed?.ddl === 'string') return { ddl: parsed.ddl, fallback };
  return { ddl: '', fallback };
}

export async function createImportTask(
  task: Record<string, unknown>,
  errorText: (status: string) => string,
): Promise<void> {
  const response = await importClient.createTask(task);
  if (!response.ok) throw await failure(response, errorText(response.statusText || String(response.status)));
}

export async function listImportTasks(errorText: string): Promise<ImportTask[]> {
  const response = await importClient.listTasks();
  if (!response.ok) throw await failure(response, errorText);
  const data = await dataOf<ImportTask[]>(response);
  return Array.isArray(data) ? data : [];
}

export async function deleteImportTask(taskId: string, errorText: string): Promise<void> {
  const response = await importClient.deleteTask(taskId);
  if (!response.ok) throw await failure(response, errorText);
}

/** The uploaded file with the name the server gives it (its original name and extension). */
export async function downloadImportFile(
  taskId: string,
  errorText: string,
): Promise<{ blob: Blob; fileName: string | null }> {
  const response = await importClient.downloadTask(taskId);
  if (!response.ok) throw await failure(response, errorText);
  return {
    blob: await response.blob(),
    fileName: fileNameFromDisposition(response.headers.get('Content-Disposition')),
  };
}

export async function fetchImportLog(taskId: string): Promise<string> {
  const response = await importClient.taskLog(taskId);
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
  const data = await dataOf<string>(response);
  return typeof data === 'string' ? data : '';
}

/** The file name of a Content-Disposition value, preferring the exact RFC 6266 form. */
export function fileNameFromDisposition(header: string | null): string | null {
  if (!header) return null;
  const exact = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (exact) {
    try {
      return decodeURIComponent((exact[1] ?? '').trim());
    } catch {
      // fall through to the plain form
    }
  }
  const plain = /filename\s*=\s*"([^"]*)"/i.exec(header) ?? /filename\s*=\s*([^;]+)/i.exec(header);
  return plain?.[1]?.trim() ?? null;
}

function importClientUrl(path: string): string {
  return `${apiBaseUrl()}${path}`;
}
