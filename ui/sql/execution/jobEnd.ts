/**
 * Early word that a job has ended. The results panel follows each running job's log stream, and
 * the server closes that stream when the job ends; the execution waiting for its next status poll
 * is woken by it instead of sleeping out the rest of the second.
 */

const waiting = new Map<string, Set<() => void>>();
// Ends heard before anyone waited for them (the stream can end between two polls). Kept short:
// each is consumed by the next wait, and a job nobody waits for again is dropped with the oldest.
const heard = new Set<string>();
const MAX_HEARD = 64;

export function notifyJobEnded(instanceId: string): void {
  const wakers = waiting.get(instanceId);
  if (wakers && wakers.size > 0) {
    waiting.delete(instanceId);
    for (const wake of wakers) wake();
    return;
  }
  heard.add(instanceId);
  if (heard.size > MAX_HEARD) heard.delete(heard.values().next().value as string);
}

/**
 * Resolves after `ms`, or as soon as the job's end is heard, whichever comes first. An end heard
 * earlier wakes only the first wait after it, so a status that lags behind the stream falls back
 * to the ordinary interval instead of spinning.
 */
export function waitForJobEnd(instanceId: string, ms: number): Promise<void> {
  if (heard.delete(instanceId)) return Promise.resolve();
  return new Promise<void>((resolve) => {
    let wakers = waiting.get(instanceId);
    if (!wakers) {
      wakers = new Set();
      waiting.set(instanceId, wakers);
    }
    const set = wakers;
    const wake = () => {
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(() => {
      set.delete(wake);
      if (set.size === 0 && waiting.get(instanceId) === set) waiting.delete(instanceId);
      resolve();
    }, ms);
    set.add(wake);
  });
}
