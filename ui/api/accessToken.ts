// The per-user access token of the backend. Inside the desktop shell the page gets it from the
// shell's bridge and sends it with every backend request; in a plain browser the page was opened
// through the address with the token, which left it in a cookie, so nothing needs adding.

/** The part of the desktop shell's bridge this module reads (absent in a plain browser). */
interface ShellBridge {
  accessToken?: () => Promise<string>;
}

export const ACCESS_TOKEN_HEADER = 'X-Korvane-Token';
export const ACCESS_TOKEN_PARAM = 'token';

let cached = '';
let pending: Promise<string> | null = null;

function shellBridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as { korvaneShell?: ShellBridge }).korvaneShell;
}

/** The token the shell handed over; empty before it arrived and outside the shell. */
export function accessToken(): string {
  return cached;
}

/** Asks the shell's bridge once it is there; an empty answer is asked again next time. */
export async function loadAccessToken(): Promise<string> {
  if (cached) return cached;
  const shell = shellBridge();
  if (typeof shell?.accessToken !== 'function') return '';
  pending ??= shell
    .accessToken()
    .then(
      (token) => {
        cached = typeof token === 'string' ? token : '';
        return cached;
      },
      () => '',
    )
    .finally(() => {
      pending = null;
    });
  return pending;
}

/** Forgets the token (tests). */
export function resetAccessToken(): void {
  cached = '';
  pending = null;
}

/** Whether a request URL goes to the backend: a same-origin API path or the loopback backend. */
export function isBackendUrl(url: string): boolean {
  if (url.startsWith('/')) return /^\/(api|dav)(\/|$|\?)/.test(url);
  try {
    const parsed = new URL(url);
    const loopback = parsed.hostname === 'localhost' || parsed.hostname === '127.0.0.1';
    return parsed.protocol === 'http:' && loopback && /^\/(api|dav)(\/|$)/.test(parsed.pathname);
  } catch {
    return false;
  }
}

/**
 * Adds `token=` to a backend URL that the page hands to something that cannot send headers
 * (an event source, a download or preview link). Outside the shell the cookie does that job.
 */
export function withAccessToken(url: string): string {
  const token = accessToken();
  if (!token || !isBackendUrl(url)) return url;
  return `${url}${url.includes('?') ? '&' : '?'}${ACCESS_TOKEN_PARAM}=${encodeURIComponent(token)}`;
}

function urlOf(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

let installed = false;

/**
 * Every backend request of the page goes through `fetch`; wrapping it once puts the token on
 * all of them, whichever module builds the request.
 */
export function installAccessTokenFetch(): void {
  if (installed || typeof globalThis.fetch !== 'function') return;
  installed = true;
  const original = globalThis.fetch;
  const withToken: typeof fetch = async (input, init) => {
    if (!shellBridge() || !isBackendUrl(urlOf(input))) return original(input, init);
    const token = await loadAccessToken();
    if (!token) return original(input, init);
    const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
    if (!headers.has(ACCESS_TOKEN_HEADER)) headers.set(ACCESS_TOKEN_HEADER, token);
    return original(input, { ...init, headers });
  };
  globalThis.fetch = withToken;
}

installAccessTokenFetch();
