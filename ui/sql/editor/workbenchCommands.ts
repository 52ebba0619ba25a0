import { setCommandHandler, useQueryActivityStore } from '../../workbench/palette/commandHandlers';
import { activeSqlFile, saveFile } from '../files/sqlFileStore';
import { useQueryExecutionStore } from '../state/queryExecutionStore';

/**
 * The title bar, the palette and the shortcuts act on the active SQL file and the latest
 * execution through these handlers. Returns the function that takes them out again.
 */
export function registerSqlCommands(): () => void {
  const removers = [
    setCommandHandler('execute', async () => {
      const file = activeSqlFile();
      if (!file) return;
      await useQueryExecutionStore.getState().executeQuery(file.content, file.path, file.content);
    }),
    setCommandHandler('stop', async () => {
      const latest = useQueryExecutionStore.getState().latestExecution;
      if (latest?.status === 'running') await useQueryExecutionStore.getState().cancelQuery(latest.id);
    }),
    setCommandHandler('save', async () => {
      const file = activeSqlFile();
      if (file) await saveFile(file.path);
    }),
    setCommandHandler('format', async () => {
      const file = activeSqlFile();
      if (!file) return;
      // The formatter is large; it loads the first time it is asked for.
      const { formatFile } = await import('./formatFile');
      formatFile(file.path);
    }),
  ];

  // The title bar offers Stop exactly while the latest execution runs.
  const running = () => useQueryExecutionStore.getState().latestExecution?.status === 'running';
  useQueryActivityStore.getState().setLatestRunning(running());
  const unsubscribe = useQueryExecutionStore.subscribe((state) => {
    const now = state.latestExecution?.status === 'running';
    if (now !== useQueryActivityStore.getState().latestRunning)
      useQueryActivityStore.getState().setLatestRunning(now);
  });

  return () => {
    unsubscribe();
    for (const remove of removers) remove();
  };
}
