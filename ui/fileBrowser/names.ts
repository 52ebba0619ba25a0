/** The checks a new folder name or a new name must pass: the catalogue key of the problem, or null. */
export function validateEntryName(raw: string): string | null {
  const name = raw.trim();
  if (!name) return 'nameEmpty';
  if (name === '.' || name === '..') return 'dotNames';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f/]/.test(name)) return 'illegalChars';
  if ([...name].length > 255) return 'nameTooLong';
  return null;
}

export const VOLUME_NAME_PATTERN = /^[a-z][a-z0-9_]{0,63}$/;

export function validateVolumeName(name: string): string | null {
  if (!name) return 'nameEmpty';
  if (!VOLUME_NAME_PATTERN.test(name)) return 'volumeNameInvalid';
  return null;
}

/** The part of a name a rename pre-selects: before the last dot, when there is an extension. */
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [0, dot] : [0, name.length];
}

export const DROP_LIMIT_BYTES = 100 * 1024 * 1024;

/** Relative paths of dropped files over the limit. */
export function oversized(files: readonly { relativePath: string; size: number }[]): string[] {
  return files.filter((f) => f.size > DROP_LIMIT_BYTES).map((f) => f.relativePath);
}

/** zh-CN month/day hour:minute. */
export function formatModified(ms: number | null | undefined): string {
  if (!ms) return '-';
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export type EntryIcon =
  'folder' | 'pdf' | 'image' | 'video' | 'audio' | 'sheet' | 'archive' | 'code' | 'text' | 'file';

export function iconFor(entryType: string, mime: string | null | undefined): EntryIcon {
  if (entryType === 'directory') return 'folder';
  const m = (mime ?? '').toLowerCase();
  if (m === 'application/pdf') return 'pdf';
  if (m.startsWith('image/')) return 'image';
  if (m.startsWith('video/')) return 'video';
  if (m.startsWith('audio/')) return 'audio';
  if (/spreadsheet|excel|text\/csv/.test(m)) return 'sheet';
  if (/zip|tar|gzip|compress|rar|7z/.test(m)) return 'archive';
  if (/json|xml|javascript|typescript|x-sh|x-python|script/.test(m)) return 'code';
  if (m.startsWith('text/')) return 'text';
  return 'file';
}
