/** What the desktop shell offers its page as `window.korvaneShell`; absent in a plain browser. */
export interface BackendStoppedEvent {
  status: string;
  lastOutput: string[];
}

export interface DesktopShell {
  restart(): Promise<void>;
  backendState?(): Promise<string>;
  onBackendStopped?(callback: (event: BackendStoppedEvent) => void): void;
  accessToken?(): Promise<string>;
}

/** The shell's bridge when the page runs inside the desktop shell, else null. */
export function desktopShell(): DesktopShell | null {
  const bridge = (window as Window & { korvaneShell?: DesktopShell }).korvaneShell;
  return bridge ?? null;
}
