import { useEffect } from 'react';
import { subscribeInstanceLogs } from '../../api/client';
import { notifyJobEnded } from '../execution/jobEnd';
import { useQueryExecutionStore, type LogLine } from '../state/queryExecutionStore';

const LEVELS: ReadonlySet<string> = new Set(['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE']);

/** A log line as the stream should send it, or null for anything else (which is then skipped). */
export function asLogLine(value: unknown): LogLine | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.tsMs !== 'number' || typeof v.message !== 'string') return null;
  const level = typeof v.level === 'string' ? v.level.toUpperCase() : '';
  return {
    tsMs: v.tsMs,
    level: (LEVELS.has(level) ? level : 'INFO') as LogLine['level'],
    logger: typeof v.logger === 'string' ? v.logger : '',
    message: v.message,
  };
}

/** Feeds an execution's log lines into the store for as long as the calling view is shown. */
export function useLogStream(executionId: string, instanceId: string | undefined): void {
  useEffect(() => {
    if (!instanceId) return;
    const store = useQueryExecutionStore.getState();
    const subscription = subscribeInstanceLogs<unknown>(instanceId, {
      onSnapshot: (lines) => {
        const valid = lines.map(asLogLine).filter((l): l is LogLine => l !== null);
        if (valid.length < lines.length) console.warn('[logs] unreadable lines skipped in a snapshot');
        store.setLogSnapshot(executionId, valid);
      },
      onLine: (raw) => {
        const line = asLogLine(raw);
        if (line) store.appendLog(executionId, line);
        else console.warn('[logs] unreadable line skipped', raw);
      },
      onEnd: () => notifyJobEnded(instanceId),
    });
    return () => subscription.close();
  }, [executionId, instanceId]);
}
