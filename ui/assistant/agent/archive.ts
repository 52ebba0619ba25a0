import type { JsonObject, TraceToolCall } from '../trace/types';
import { isObject as isObj, nonBlank as s, num as n, list as arr } from '../trace/json';

// The plan and session-archive tools answer with structured results that read better as short
// listings than as raw JSON. These turn a call's result into what its card shows.

export const ARCHIVE_TOOLS = new Set([
  'plan',
  'listSessionArchive',
  'readSessionArchive',
  'grepSessionArchive',
]);

const PLAN_STEPS_SHOWN = 20;
const ARCHIVE_REFS_SHOWN = 20;
const BODY_LIMIT = 4000;
const GREP_SHOWN = 30;

/** The call's raw result, else its result text when that is a JSON object. */
export function archiveSource(
  call: Pick<TraceToolCall, 'rawResult' | 'resultSummary'>,
): JsonObject | undefined {
  if (isObj(call.rawResult)) return call.rawResult;
  const text = typeof call.rawResult === 'string' ? call.rawResult : call.resultSummary;
  if (typeof text !== 'string' || !text.trim().startsWith('{')) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return isObj(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

export type ArchiveView =
  | { kind: 'plan'; planId?: string; stepCount?: number; steps: string[]; more: number; raw?: string }
  | {
      kind: 'list';
      category: string;
      refs: { ref: string; sizeKb?: string; time?: string }[];
      refTotal: number;
      more: number;
      messages?: number;
      planVersions?: number;
      empty: boolean;
    }
  | { kind: 'read'; category: string; ref?: string; content: string; truncated: number; empty: boolean }
  | { kind: 'grep'; category: string; pattern: string; total: number; matches: string[]; more: number };

function countOf(v: unknown): number | undefined {
  return Array.isArray(v) ? v.length : n(v);
}

function clock(v: unknown): string | undefined {
  const t = typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) : NaN;
  if (!Number.isFinite(t)) return typeof v === 'string' ? v : undefined;
  const d = new Date(t);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((x) => String(x).padStart(2, '0')).join(':');
}

export function archiveView(
  tool: string,
  call: Pick<TraceToolCall, 'rawResult' | 'resultSummary'>,
): ArchiveView | undefined {
  const src = archiveSource(call);
  switch (tool) {
    case 'plan': {
      const plan = isObj(src?.plan) ? src.plan : src;
      if (!plan || !Array.isArray(plan.steps)) {
        const raw = typeof call.rawResult === 'string' ? call.rawResult : undefined;
        return { kind: 'plan', steps: [], more: 0, raw: raw ?? '' };
      }
      const steps = plan.steps.filter(isObj);
      return {
        kind: 'plan',
        planId: s(plan.planId) ?? s(plan.id),
        stepCount: steps.length,
        steps: steps
          .slice(0, PLAN_STEPS_SHOWN)
          .map((st) => [s(st.tool) ?? s(st.action) ?? '', s(st.description) ?? ''].join(' ').trim()),
        more: Math.max(0, steps.length - PLAN_STEPS_SHOWN),
      };
    }
    case 'listSessionArchive': {
      const results = arr(src?.queryResults).filter(isObj);
      const messages = countOf(src?.messages);
      const planVersions = countOf(src?.planVersions);
      return {
        kind: 'list',
        category: s(src?.category) ?? 'all',
        refs: results.slice(0, ARCHIVE_REFS_SHOWN).map((r) => {
          const size = n(r.size) ?? n(r.sizeBytes) ?? n(r.bytes);
          return {
            ref: s(r.ref) ?? s(r.id) ?? '',
            ...(size !== undefined ? { sizeKb: `${(size / 1024).toFixed(1)} KB` } : {}),
            ...(clock(r.timestamp ?? r.createdAt) ? { time: clock(r.timestamp ?? r.createdAt) } : {}),
          };
        }),
        refTotal: results.length,
        more: Math.max(0, results.length - ARCHIVE_REFS_SHOWN),
        ...(messages !== undefined ? { messages } : {}),
        ...(planVersions !== undefined ? { planVersions } : {}),
        empty: results.length === 0 && !messages && !planVersions,
      };
    }
    case 'readSessionArchive': {
      const body = src?.content ?? src?.data;
      const text =
        body === undefined || body === null
          ? ''
          : typeof body === 'string'
            ? body
            : JSON.stringify(body, null, 2);
      return {
        kind: 'read',
        category: s(src?.category) ?? 'unknown',
        ...(s(src?.ref) ? { ref: s(src?.ref) } : {}),
        content: text.slice(0, BODY_LIMIT),
        truncated: Math.max(0, text.length - BODY_LIMIT),
        empty: text === '',
      };
    }
    case 'grepSessionArchive': {
      const matches = arr(src?.matches).filter(isObj);
      return {
        kind: 'grep',
        category: s(src?.category) ?? 'all',
        pattern: s(src?.pattern) ?? '',
        total: n(src?.total) ?? matches.length,
        matches: matches
          .slice(0, GREP_SHOWN)
          .map((m) => `${s(m.ref) ?? ''}:${n(m.line) ?? ''} ${s(m.snippet) ?? s(m.text) ?? ''}`.trimEnd()),
        more: Math.max(0, matches.length - GREP_SHOWN),
      };
    }
    default:
      return undefined;
  }
}
