import { useCallback, useEffect, useRef, useState } from 'react';
import { checkTableExists } from '../api/importApi';
import { checkableName, normaliseTableName, type ImportMode } from './importRules';

export interface TableCheckOptions {
  errorText: string;
  /** Told the outcome of every check that ran, for the form's own messages. */
  onChecked?: (name: string, exists: boolean, mode: ImportMode) => void;
  onError?: (message: string) => void;
}

/**
 * The existence check of a typed table name: one 500 ms timer per form (a keystroke restarts it;
 * a request already sent is not cancelled), skipped for names that cannot be tables.
 */
export function useTableCheck({ errorText, onChecked, onError }: TableCheckOptions) {
  const [tableExists, setTableExists] = useState<boolean | null>(null);
  const [checking, setChecking] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callbacks = useRef({ onChecked, onError });
  useEffect(() => {
    callbacks.current = { onChecked, onError };
  });

  const runCheck = useCallback(
    async (typed: string, project: string, connectionId: string, mode: ImportMode) => {
      if (!checkableName(typed) || !project || !connectionId) {
        setTableExists(null);
        return;
      }
      const name = normaliseTableName(typed);
      setChecking(true);
      try {
        const exists = await checkTableExists(project, name, connectionId, errorText);
        setTableExists(exists);
        callbacks.current.onChecked?.(name, exists, mode);
      } catch (error) {
        setTableExists(null);
        callbacks.current.onError?.(error instanceof Error ? error.message : String(error));
      } finally {
        setChecking(false);
      }
    },
    [errorText],
  );

  const schedule = useCallback(
    (typed: string, project: string, connectionId: string, mode: ImportMode) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        void runCheck(typed, project, connectionId, mode);
      }, 500);
    },
    [runCheck],
  );

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  return { tableExists, setTableExists, checking, schedule, runCheck };
}
