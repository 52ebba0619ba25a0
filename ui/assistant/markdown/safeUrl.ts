/**
 * Links the model writes may only lead out of the application to the web, mail or a phone;
 * everything else (javascript:, data:, file:, relative paths into the app) is dropped.
 */
export function safeLinkUrl(url: string): string {
  const trimmed = url.trim();
  return /^(https?:\/\/|mailto:|tel:)/i.test(trimmed) ? trimmed : '';
}

/** Opens a link in the system's browser, never inside the workbench window. */
export function openOutside(url: string): void {
  const safe = safeLinkUrl(url);
  if (safe) window.open(safe, '_blank', 'noopener,noreferrer');
}
