import { addFinding, GUARD_EVENTS, guardFinding } from './diagnostics';
import { isObject, list, nonBlank, num, obj } from './json';
import { applyContractBuilt, applyProgressUpdated, applyStagnation, applyTaskTypeChanged } from './taskType';
import type { Diagnostic, ExecutionTrace, JsonObject } from './types';
import { emptyTrace } from './types';

const REPLAYED = new Set([
  'task_type_changed',
  'task_contract_built',
  'progress_updated',
  'stagnation_detected',
]);

/** A diagnostic as the server keeps it, when it has an id, a type and a summary. */
function stored(entry: JsonObject): Diagnostic | undefined {
  if (!nonBlank(entry.id) || !nonBlank(entry.type) || !nonBlank(entry.summary)) return undefined;
  return {
    id: String(entry.id),
    type: String(entry.type),
    summary: String(entry.summary),
    severity: entry.severity === 'error' || entry.severity === 'warning' ? entry.severity : 'info',
    timestamp: num(entry.timestamp) ?? 0,
    details: obj(entry.details),
  };
}

/** The trace after the event an entry was recorded from, as the live stream would have left it. */
function replay(trace: ExecutionTrace, event: string, data: JsonObject, now: number): ExecutionTrace {
  switch (event) {
    case 'task_type_changed':
      return applyTaskTypeChanged(trace, data, now);
    case 'task_contract_built':
      return applyContractBuilt(trace, data, now);
    case 'progress_updated':
      return applyProgressUpdated(trace, data, now);
    case 'stagnation_detected':
      return applyStagnation(trace, data, now);
    default: {
      if (!GUARD_EVENTS.has(event)) return trace;
      const found = guardFinding(event, data, now);
      return found === undefined ? trace : addFinding(trace, found);
    }
  }
}

/**
 * The diagnostics of a server view. Entries that name the event they came from are rebuilt the
 * way the live stream builds them (same texts, same replacing), keeping the server's ids, so a
 * page that reads the session later shows what a page that watched the run showed; the others
 * are taken as they are.
 */
export function diagnosticsFromView(value: unknown): Diagnostic[] {
  let trace = emptyTrace();
  for (const entry of list(value).filter(isObject)) {
    const kept = stored(entry);
    const event = nonBlank(entry.event);
    const data = obj(entry.details);
    if (event !== undefined && data !== undefined) {
      const now = num(entry.timestamp) ?? 0;
      const before = trace.diagnostics;
      const next = replay(trace, event, data, now);
      const added = next.diagnostics.filter((d) => !before.includes(d));
      if (added.length > 0) {
        const id = kept?.id;
        trace = {
          ...next,
          diagnostics: next.diagnostics.map((d) =>
            added.includes(d) && id !== undefined ? { ...d, id } : d,
          ),
        };
        continue;
      }
      trace = next;
      // What the stream would not have shown (a repeated task type, a block without its error).
      if (REPLAYED.has(event) || GUARD_EVENTS.has(event)) continue;
    }
    if (kept !== undefined) trace = { ...trace, diagnostics: [...trace.diagnostics, kept] };
  }
  return trace.diagnostics;
}
