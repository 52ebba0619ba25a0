/**
 * A copy of every unsaved SQL buffer in local storage, so that a crash or a closed window loses
 * no typing. Writes are batched: typing in a large file must not pay for a write per key.
 */
export const BUFFER_BACKUP_KEY = 'dravik-unsaved-sql-buffers';
const WRITE_DELAY_MS = 400;

let pending: Record<string, string | null> = {};
let timer: ReturnType<typeof setTimeout> | null = null;

export function readBufferBackups(): Record<string, string> {
  try {
    const raw = localStorage.getItem(BUFFER_BACKUP_KEY);
    if (!raw) return {};
    const parsed = JSON.parse(raw) as { state?: { buffers?: unknown } };
    const buffers = parsed.state?.buffers;
    if (typeof buffers !== 'object' || buffers === null) return {};
    const out: Record<string, string> = {};
    for (const [path, content] of Object.entries(buffers))
      if (typeof content === 'string') out[path] = content;
    return out;
  } catch {
    return {};
  }
}

export function flushBufferBackups(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  if (Object.keys(pending).length === 0) return;
  const buffers = readBufferBackups();
  for (const [path, content] of Object.entries(pending)) {
    if (content === null) delete buffers[path];
    else buffers[path] = content;
  }
  pending = {};
  try {
    if (Object.keys(buffers).length === 0) localStorage.removeItem(BUFFER_BACKUP_KEY);
    else localStorage.setItem(BUFFER_BACKUP_KEY, JSON.stringify({ state: { buffers }, version: 0 }));
  } catch (error) {
    console.warn('Failed to keep a backup of unsaved files:', error);
  }
}

function schedule(): void {
  if (!timer) timer = setTimeout(flushBufferBackups, WRITE_DELAY_MS);
}

export function writeBufferBackup(path: string, content: string): void {
  pending[path] = content;
  schedule();
}

export function clearBufferBackup(path: string): void {
  pending[path] = null;
  schedule();
}

if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', flushBufferBackups);
  window.addEventListener('beforeunload', flushBufferBackups);
}
