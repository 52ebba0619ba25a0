import { useConnectionStore } from '../../workbench/state/connectionStore';
import { activeSqlFile } from '../files/sqlFileStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';

/** Runs a statement again on the connection it ran on, switching the current context to it first. */
export function rerunQuery(sql: string, connectionId: string): Promise<void> {
  const connections = useConnectionStore.getState();
  if (connectionId && connections.currentContext?.connectionId !== connectionId) {
    const record = connections.connections.find((c) => c.id === connectionId);
    connections.setCurrentContext({
      connectionId,
      projectName: record?.project ?? connections.currentContext?.projectName ?? '',
    });
  }
  const file = activeSqlFile();
  return useQueryExecutionStore.getState().executeQuery(sql, file?.path, file?.content);
}
