import { useEffect } from 'react';
import { isDesktopShell } from '../../backend/desktopShell';
import { checkForUpdate, downloadAndInstall, followShellUpdates, restartToUpdate } from './updateController';
import { useUpdateCheckerStore } from './updateCheckerStore';

/** The update state and operations for a view; the schedule itself runs once, in the shell. */
export function useUpdateChecker() {
  const state = useUpdateCheckerStore();
  const inShell = isDesktopShell();
  useEffect(() => {
    if (inShell) followShellUpdates();
  }, [inShell]);
  return {
    status: state.status,
    newVersion: state.newVersion,
    downloadProgress: state.downloadProgress,
    errorMessage: state.errorMessage,
    errorKind: state.errorKind,
    releaseNotes: state.releaseNotes,
    updateDate: state.updateDate,
    isDesktopShell: inShell,
    checkForUpdate,
    downloadAndInstall,
    restartToUpdate,
    ignoreVersion: state.ignoreVersion,
  };
}
