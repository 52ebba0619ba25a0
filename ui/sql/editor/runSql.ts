import { createApiClient } from '../../api/client';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { addToast } from '../../workbench/state/toastStore';

/** Hands SQL to the query execution lifecycle; the file path and text let the backend snapshot the file. */
export type SqlRunner = (sql: string, filePath?: string, fileContent?: string) => Promise<void> | void;

/**
 * Until the execution store plugs itself in, runs go straight to the execute endpoint of the
 * current connection, so the backend still records them and snapshots the file.
 */
const submitDirectly: SqlRunner = async (sql, filePath, fileContent) => {
  const store = useConnectionStore.getState();
  const context = store.currentContext;
  const client = store.getClient() ?? createApiClient();
  try {
    await client.post('/api/v1/queries/execute', {
      sql,
      project: context?.projectName ?? '',
      ...(filePath !== undefined ? { filePath } : {}),
      ...(fileContent !== undefined ? { fileContent } : {}),
    });
  } catch (error) {
    addToast(error instanceof Error ? error.message : String(error), 'error', 6000);
  }
};

let runner: SqlRunner = submitDirectly;

export function setSqlRunner(next: SqlRunner): void {
  runner = next;
}

export function runSql(sql: string, filePath?: string, fileContent?: string): Promise<void> {
  return Promise.resolve(runner(sql, filePath, fileContent));
}
