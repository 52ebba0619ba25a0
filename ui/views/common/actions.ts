/** Clipboard and download helpers shared by the data and result views. Clipboard failures are ignored. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (error) {
    console.warn('Copy to the clipboard failed:', error);
    return false;
  }
}

/**
 * Hands a URL to the platform outside the application window: the browser opens a new tab, the
 * desktop shell passes it to the system's handler.
 */
export function openOutside(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}

/**
 * Hands a file to the user as a download. The same anchor download works in a browser and in
 * the desktop shell's web view, which turns it into a save of the named file.
 */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  anchor.style.display = 'none';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  // The download has taken its copy by the time the click returns; the delay only guards slow engines.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** Saves bytes as a file of the given name. */
export function saveBytes(bytes: Uint8Array, mimeType: string, fileName: string): void {
  downloadBlob(new Blob([bytes as BlobPart], { type: mimeType }), fileName);
}

/** A download name stamped with the current time in milliseconds: prefix, time, extension. */
export function stampedName(prefix: string, extension = ''): string {
  return `${prefix}${Date.now()}${extension}`;
}
