/** Clipboard and download helpers shared by the data views. Clipboard failures are ignored. */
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

/** Saves bytes as a file of the given name through a short-lived object URL. */
export function saveBytes(bytes: Uint8Array, mimeType: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The click has started the download; the URL is not needed after this turn of the loop.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** A download name stamped with the current time in milliseconds: prefix, time, extension. */
export function stampedName(prefix: string, extension = ''): string {
  return `${prefix}${Date.now()}${extension}`;
}
