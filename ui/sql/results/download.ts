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

/** Copies text; a clipboard the page may not use is ignored, as the views do not depend on it. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
