/** What the desktop shell offers its page as `window.korvaneShell`; absent in a plain browser. */
export interface BackendStoppedEvent {
  status: string;
  lastOutput: string[];
}

/** An update the shell's feed offers. */
export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  rawJson: Record<string, unknown>;
}

/** A download event of the shell's updater. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** What the shell's own schedule last found. */
export interface ShellUpdateState {
  status: 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'ready' | 'error';
  offer: UpdateOffer | null;
  progress: number;
  error: string | null;
  /** The failure's text in the page's catalogue (`update.errors.<code>`) and its values. */
  errorCode?: string | null;
  errorParams?: Record<string, unknown>;
}

export interface ShellUpdater {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  state(): Promise<ShellUpdateState | null>;
  onStateChanged(callback: (state: ShellUpdateState) => void): void;
}

export interface DesktopShell {
  updater?: ShellUpdater;
  restart(): Promise<void>;
  backendState?(): Promise<string>;
  onBackendStopped?(callback: (event: BackendStoppedEvent) => void): void;
  accessToken?(): Promise<string>;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return desktopShell() !== null;
}

/** The shell's bridge when the page runs inside the desktop shell, else null. */
export function desktopShell(): DesktopShell | null {
  const bridge = (window as Window & { korvaneShell?: DesktopShell }).korvaneShell;
  return bridge ?? null;
}
