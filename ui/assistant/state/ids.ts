function pad(n: number): string {
  return String(n).padStart(2, '0');
}

function randomHex(digits: number): string {
  const bytes = new Uint8Array(Math.ceil(digits / 2));
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0'))
    .join('')
    .slice(0, digits);
}

/** {mode}-{yyyyMMdd-HHmm}-{8 hex}, on the local clock; a server session made for it takes the same id. */
export function newConversationId(mode: string, now = new Date()): string {
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}`;
  return `${mode}-${stamp}-${randomHex(8)}`;
}

let counter = 0;

/** msg-{epoch ms}-{counter}-{5 base-36}, with an optional suffix such as -ai or -err. */
export function newMessageId(suffix = ''): string {
  counter += 1;
  const random = Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `msg-${Date.now()}-${counter}-${random}${suffix}`;
}
