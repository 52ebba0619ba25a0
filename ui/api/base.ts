// Every backend request carries the access token from here on.
import './accessToken';

/** The port the backend listens on; the desktop shell starts it there. */
export const BACKEND_PORT = 8899;

/**
 * The base of every backend request. A page served over plain HTTP from `localhost` (the
 * development server, or the backend serving the page itself) calls its own origin; every
 * other page (the desktop shell's own origin) calls the backend on the loopback port.
 */
export function apiBaseUrl(location: Pick<Location, 'protocol' | 'hostname'> = window.location): string {
  if (location.protocol === 'http:' && location.hostname === 'localhost') return '';
  return `http://localhost:${BACKEND_PORT}`;
}
