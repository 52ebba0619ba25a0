import { useEffect, useMemo, useState } from 'react';
import { translate, useT } from '../../i18n';
import { displayServerText } from '../../i18n/serverTexts';
import { decodeBinaryText, detectFileType, type DetectedFileType } from './binaryData';

/**
 * Short-lived fetches and object URLs of the previews. Each belongs to the view that asked for
 * it: a change of its inputs or the view's removal aborts the fetch and revokes the URL, and an
 * answer that arrives after that is dropped.
 */

export interface Fetched<T> {
  value: T | null;
  error: string | null;
  loading: boolean;
}

type Reader<T> = (response: Response, signal: AbortSignal) => Promise<T>;

interface Settled<T> {
  key: string;
  value: T | null;
  error: string | null;
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

/**
 * Fetches `url` while enabled and hands the answer to `read`. `release` undoes what `read`
 * made (an object URL) once the answer is replaced or the view goes away.
 */
export function useAbortableFetch<T>(
  url: string | null,
  enabled: boolean,
  read: Reader<T>,
  failure: (response: Response) => Promise<string>,
  release?: (value: T) => void,
): Fetched<T> {
  const key = enabled && url ? url : '';
  const [settled, setSettled] = useState<Settled<T> | null>(null);

  useEffect(() => {
    if (!key) return;
    const controller = new AbortController();
    let made: T | null = null;
    let live = true;
    fetch(key, { signal: controller.signal })
      .then(async (response) => {
        if (!response.ok) throw new Error(await failure(response));
        const value = await read(response, controller.signal);
        if (!live) {
          if (release) release(value);
          return;
        }
        made = value;
        setSettled({ key, value, error: null });
      })
      .catch((error: unknown) => {
        if (!live || isAbort(error)) return;
        setSettled({ key, value: null, error: error instanceof Error ? error.message : String(error) });
      });
    return () => {
      live = false;
      controller.abort();
      if (made !== null && release) release(made);
    };
    // `read`, `failure` and `release` are fixed per call site; only the URL decides a new fetch.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (!key) return { value: null, error: null, loading: false };
  if (!settled || settled.key !== key) return { value: null, error: null, loading: true };
  return { value: settled.value, error: settled.error, loading: false };
}

async function httpStatus(response: Response): Promise<string> {
  return `HTTP ${response.status}`;
}

function revoke(url: string): void {
  URL.revokeObjectURL(url);
}

/**
 * The whole answer of a preview URL as a local object URL. The bytes are typed with the MIME
 * type the view renders with, never with what the answer claims: an object URL shares the page's
 * origin, so it must not be able to become a document that runs scripts.
 */
export function useBlobUrl(url: string | null, enabled: boolean, mimeType: string | undefined) {
  const type = mimeType ?? 'application/octet-stream';
  return useAbortableFetch<string>(
    // The fragment is never sent; it keeps a new MIME choice from reusing the old answer.
    url ? `${url}#${type}` : null,
    enabled,
    async (response) => URL.createObjectURL(new Blob([await response.blob()], { type: safeType(type) })),
    httpStatus,
    revoke,
  );
}

/** Types a page could run scripts in are shown as plain bytes instead. */
export function safeType(mime: string): string {
  const lower = mime.toLowerCase();
  if (lower.includes('html') || lower.includes('javascript') || lower === 'text/xml') {
    return 'text/plain';
  }
  return mime;
}

/** Reads at most `limit` bytes of an answer and cancels the rest of the stream. */
export async function readPrefix(response: Response, limit: number): Promise<Uint8Array> {
  const reader = response.body?.getReader();
  if (!reader) return new Uint8Array(await response.arrayBuffer()).slice(0, limit);
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    while (total < limit) {
      const { done, value } = await reader.read();
      if (done || !value) break;
      chunks.push(value);
      total += value.length;
    }
  } finally {
    await reader.cancel().catch(() => undefined);
  }
  const out = new Uint8Array(Math.min(total, limit));
  let offset = 0;
  for (const chunk of chunks) {
    const take = Math.min(chunk.length, out.length - offset);
    out.set(chunk.subarray(0, take), offset);
    offset += take;
    if (offset >= out.length) break;
  }
  return out;
}

export const SNIFF_BYTES = 512;

/** Sniffs a blob's format from its first 512 bytes; failures report nothing detected. */
export function useBlobSniff(
  url: string | null,
  enabled: boolean,
): { detected: string | undefined; detectedType: DetectedFileType | null; sniffing: boolean } {
  const fetched = useAbortableFetch<DetectedFileType>(
    url ? `${url}#sniff` : null,
    enabled,
    async (response) => detectFileType(await readPrefix(response, SNIFF_BYTES)),
    httpStatus,
  );
  const detected = fetched.value && fetched.value.format !== 'unknown' ? fetched.value.mimeType : undefined;
  return { detected, detectedType: fetched.value, sniffing: fetched.loading };
}

/** The text a failed blob answer explains itself with. */
export async function blobFailureText(response: Response): Promise<string> {
  try {
    const body = (await response.json()) as { message?: unknown };
    if (typeof body.message === 'string' && body.message) return displayServerText(body.message);
  } catch {
    // Not JSON: the status says it.
  }
  return translate('binaryView.blobFailed', { status: response.status });
}

/** A blob's whole text, for the text previews. */
export function useBlobText(url: string | null, enabled: boolean): Fetched<string> {
  const fetched = useAbortableFetch<string>(
    url ? `${url}#text` : null,
    enabled,
    (response) => response.text(),
    blobFailureText,
  );
  return fetched.error === '' ? { ...fetched, error: translate('binaryView.blobTextFailed') } : fetched;
}

export interface DecodedBinary {
  bytes: Uint8Array | null;
  error: string | null;
  detected: DetectedFileType;
}

/** Decodes a binary value once per value text; a value over the preview limit is never decoded. */
export function useDecodedBinary(text: string, tooLarge = false): DecodedBinary {
  const tr = useT();
  // The failure is kept as a key so a language change words it anew without decoding again.
  const decoded = useMemo((): DecodedBinary => {
    if (tooLarge) return { bytes: null, error: null, detected: detectFileType(null) };
    try {
      const bytes = decodeBinaryText(text);
      if (!bytes) return { bytes: null, error: 'binaryView.cannotDecode', detected: detectFileType(null) };
      return { bytes, error: null, detected: detectFileType(bytes) };
    } catch {
      return { bytes: null, error: 'binaryView.decodeFailed', detected: detectFileType(null) };
    }
  }, [text, tooLarge]);
  return decoded.error === null ? decoded : { ...decoded, error: tr(decoded.error) };
}

/** A local object URL of decoded bytes, revoked when the bytes or the type change. */
export function useBinaryUrl(bytes: Uint8Array | null, mimeType: string | undefined): string | null {
  const type = safeType(mimeType ?? 'application/octet-stream');
  const [entry, setEntry] = useState<{ bytes: Uint8Array; type: string; url: string } | null>(null);
  useEffect(() => {
    if (!bytes) return;
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
    // The URL is an outside resource made here and released by the cleanup below.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setEntry({ bytes, type, url });
    return () => URL.revokeObjectURL(url);
  }, [bytes, type]);
  return entry && entry.bytes === bytes && entry.type === type ? entry.url : null;
}
