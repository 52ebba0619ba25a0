import { useEffect } from 'react';
import { subscribeInstanceLogs } from '../../api/client';
import { useQueryExecutionStore, type LogLine } from '../state/queryExecutionStore';

/** Feeds an execution's log lines into the store for as long as the calling view is shown. */
export function useLogStream(executionId: string, instanceId: string | undefined): void {
  useEffect(() => {
    if (!instanceId) return;
    const store = useQueryExecutionStore.getState();
    const subscription = subscribeInstanceLogs<LogLine>(instanceId, {
      onSnapshot: (lines) => store.setLogSnapshot(executionId, lines),
      onLine: (line) => store.appendLog(executionId, line),
    });
    return () => subscription.close();
  }, [executionId, instanceId]);
}
