import { describe, expect, it } from 'vitest';
import { filesFromDrop } from './dropFiles';

// A folder whose reader hands its entries out in batches of 100, as Chromium's does.
function folder(name: string, children: object[]) {
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader() {
      let offset = 0;
      return {
        readEntries(ok: (e: object[]) => void) {
          const batch = children.slice(offset, offset + 100);
          offset += batch.length;
          setTimeout(() => ok(batch), 0);
        },
      };
    },
  };
}
const file = (name: string) => ({
  name,
  isFile: true,
  isDirectory: false,
  file: (ok: (f: File) => void) => ok(new File(['x'], name)),
});

describe('filesFromDrop', () => {
  it('reads every file of a folder of 150 files and of its sub-folders', async () => {
    const files = Array.from({ length: 150 }, (_, i) => file(`f${i}.txt`));
    const tree = folder('photos', [...files, folder('raw', [file('a.raw')])]);
    const item = { kind: 'file', webkitGetAsEntry: () => tree, getAsFile: () => null };
    const dropped = await filesFromDrop([item] as never, []);
    expect(dropped).toHaveLength(151);
    expect(dropped[0]!.relativePath).toBe('photos/f0.txt');
    expect(dropped.at(-1)!.relativePath).toBe('photos/raw/a.raw');
  });
});
