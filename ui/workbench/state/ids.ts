const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Nine random base-36 characters: the shape of every id the workbench makes. */
export function randomId(): string {
  const values = new Uint8Array(9);
  crypto.getRandomValues(values);
  return Array.from(values, (v) => ALPHABET[v % 36]).join('');
}
