import { i18n, translate } from '../../../i18n';
import { desktopShell, type ShellUpdateState, type UpdateOffer } from '../../backend/desktopShell';
import { describeUpdateError, useUpdateCheckerStore } from './updateCheckerStore';

/** How long "Already up to date" stays before the indicator goes back to idle. */
export const UP_TO_DATE_MS = 4000;

// One controller for the whole page: the shell runs the one check schedule, and every view reads
// the same store.
let fallbackTimer: ReturnType<typeof setTimeout> | null = null;
let pendingChecks = 0;
let following = false;

/**
 * The text of a failure the shell reports: worded from the catalogue in the page's language when
 * the shell names it by code (`update.errors.*`), else the shell's own text.
 */
export function shellUpdateErrorText(error: unknown, fallback: string): string {
  if (typeof error === 'object' && error !== null) {
    const { code, params } = error as { code?: unknown; params?: unknown };
    if (typeof code === 'string' && i18n.exists(`update:errors.${code}`)) {
      const values = typeof params === 'object' && params !== null ? (params as Record<string, unknown>) : {};
      return translate(`update.errors.${code}`, values);
    }
  }
  return describeUpdateError(error, fallback);
}

function store() {
  return useUpdateCheckerStore.getState();
}

function cancelFallback(): void {
  if (fallbackTimer !== null) clearTimeout(fallbackTimer);
  fallbackTimer = null;
}

function busy(): boolean {
  const { status } = store();
  return status === 'downloading' || status === 'ready';
}

function applyOffer(offer: UpdateOffer | null): void {
  if (!offer || offer.version === store().ignoredVersion) {
    store().setUpToDate();
    cancelFallback();
    fallbackTimer = setTimeout(() => {
      fallbackTimer = null;
      if (store().status === 'upToDate') store().setStatus('idle');
    }, UP_TO_DATE_MS);
    return;
  }
  store().setAvailable(offer.version, offer.body, offer.date);
}

export async function checkForUpdate(): Promise<void> {
  const updater = desktopShell()?.updater;
  if (!updater) return;
  // A check never takes the place of a download or of a package waiting to install.
  if (busy()) return;
  cancelFallback();
  store().setStatus('checking');
  pendingChecks += 1;
  try {
    const offer = await updater.check();
    if (!busy()) applyOffer(offer);
  } catch (error) {
    if (!busy()) store().setError(shellUpdateErrorText(error, translate('update.checkFailedTitle')), 'check');
  } finally {
    pendingChecks -= 1;
  }
}

export async function downloadAndInstall(): Promise<void> {
  const updater = desktopShell()?.updater;
  if (!updater || busy()) return;
  cancelFallback();
  let offer: UpdateOffer | null;
  try {
    offer = await updater.check();
  } catch (error) {
    store().setError(shellUpdateErrorText(error, translate('update.checkFailedTitle')), 'check');
    return;
  }
  if (!offer) {
    store().setError(translate('update.noUpdate'), 'check');
    return;
  }
  store().setDownloading(0);
  let total = 0;
  let received = 0;
  try {
    await updater.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? 0;
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength;
        if (total > 0) store().setDownloading(Math.min(99, Math.round((received / total) * 100)));
      } else if (event.event === 'Finished') {
        store().setReady();
      }
    });
  } catch (error) {
    store().setError(shellUpdateErrorText(error, translate('update.errorTitle')), 'download');
  }
}

export async function restartToUpdate(): Promise<void> {
  const shell = desktopShell();
  if (!shell) return;
  try {
    await shell.restart();
  } catch (error) {
    store().setError(describeUpdateError(error, translate('update.restartFailedTitle')), 'restart');
  }
}

/** Results of the shell's scheduled checks; the page's own calls answer for themselves. */
function applyShellState(state: ShellUpdateState | null): void {
  if (!state || pendingChecks > 0 || busy()) return;
  const { status, newVersion } = store();
  if (state.status === 'available' && state.offer) {
    if (status === 'available' && newVersion === state.offer.version) return;
    if (state.offer.version === store().ignoredVersion) return;
    applyOffer(state.offer);
  } else if (state.status === 'error' && state.error && (status === 'idle' || status === 'checking')) {
    const coded = { message: state.error, code: state.errorCode, params: state.errorParams };
    store().setError(shellUpdateErrorText(coded, state.error), 'check');
  }
}

/** Starts following the shell's schedule once; nothing outside the shell. */
export function followShellUpdates(): void {
  const updater = desktopShell()?.updater;
  if (!updater || following) return;
  following = true;
  void updater.state().then(applyShellState);
  updater.onStateChanged(applyShellState);
}

/** Tests start from a fresh controller. */
export function resetUpdateControllerForTests(): void {
  cancelFallback();
  pendingChecks = 0;
  following = false;
}
