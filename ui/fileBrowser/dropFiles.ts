export interface DroppedFile {
  file: File;
  relativePath: string;
}

// The parts of the File and Directory Entries API that a drop uses.
interface FsEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
}
interface FsFileEntry extends FsEntry {
  file: (ok: (file: File) => void, fail: (error: unknown) => void) => void;
}
interface FsDirectoryReader {
  readEntries: (ok: (entries: FsEntry[]) => void, fail: (error: unknown) => void) => void;
}
interface FsDirectoryEntry extends FsEntry {
  createReader: () => FsDirectoryReader;
}
interface EntryItem {
  kind: string;
  webkitGetAsEntry?: () => FsEntry | null;
  getAsFile: () => File | null;
}

function fileOf(entry: FsFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

/** Every entry of a folder: a reader hands them out in batches (about 100 in Chromium). */
export async function readAllEntries(reader: FsDirectoryReader): Promise<FsEntry[]> {
  const all: FsEntry[] = [];
  for (;;) {
    const batch = await new Promise<FsEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function walk(entry: FsEntry, prefix: string, out: DroppedFile[]): Promise<void> {
  const path = prefix ? `${prefix}/${entry.name}` : entry.name;
  if (entry.isFile) {
    out.push({ file: await fileOf(entry as FsFileEntry), relativePath: path });
  } else if (entry.isDirectory) {
    const children = await readAllEntries((entry as FsDirectoryEntry).createReader());
    for (const child of children) await walk(child, path, out);
  }
}

/** The files of a drop, folders read recursively, each with its path below the drop. */
export async function filesFromDrop(
  items: ArrayLike<EntryItem>,
  fallback: ArrayLike<File>,
): Promise<DroppedFile[]> {
  // Entries must be taken before the first await: the item list empties once the event ends.
  const entries: FsEntry[] = [];
  for (let i = 0; i < items.length; i++) {
    const item = items[i]!;
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.();
    if (entry) entries.push(entry);
  }
  if (entries.length === 0) return Array.from(fallback, (file) => ({ file, relativePath: file.name }));
  const out: DroppedFile[] = [];
  for (const entry of entries) await walk(entry, '', out);
  return out;
}
