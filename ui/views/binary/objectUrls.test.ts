import { describe, expect, it } from 'vitest';
import { readPrefix, safeType } from './objectUrls';

describe('safeType', () => {
  it.each([
    { mime: 'image/png', safe: 'image/png' },
    { mime: 'image/svg+xml', safe: 'image/svg+xml' },
    { mime: 'application/pdf', safe: 'application/pdf' },
    { mime: 'text/plain', safe: 'text/plain' },
    // Types a page could run scripts in never reach an object URL as themselves.
    { mime: 'text/html', safe: 'text/plain' },
    { mime: 'application/xhtml+xml', safe: 'text/plain' },
    { mime: 'text/javascript', safe: 'text/plain' },
    { mime: 'text/xml', safe: 'text/plain' },
  ])('$mime', ({ mime, safe }) => {
    expect(safeType(mime)).toBe(safe);
  });
});

/** A stream of `chunks` chunks of `size` bytes that records how far it was read and whether it was cancelled. */
function countingStream(chunks: number, size: number) {
  const state = { pulled: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (state.pulled === chunks) {
        controller.close();
        return;
      }
      controller.enqueue(new Uint8Array(size).fill(state.pulled));
      state.pulled += 1;
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { state, response: new Response(stream) };
}

describe('readPrefix', () => {
  it('stops at the limit and cancels the rest of the stream', async () => {
    const { state, response } = countingStream(100, 1000);
    const bytes = await readPrefix(response, 4096);
    expect(bytes.length).toBe(4096);
    expect(bytes[3999]).toBe(3);
    expect(bytes[4000]).toBe(4);
    expect(state.pulled).toBeLessThan(10);
    expect(state.cancelled).toBe(true);
  });

  it('returns a short answer whole', async () => {
    const { response } = countingStream(1, 100);
    expect((await readPrefix(response, 512)).length).toBe(100);
  });
});
