import { isObject, list, nonBlank, str } from './json';
import { isFillerText, normaliseText, pickMeaningfulText, resultValueText } from './text';
import type { Diagnostic, ExecutionTrace, JsonObject, TraceStep } from './types';
import { translateIn } from '../../i18n';
import { traceWords as t } from './wording';

export function partialCompletionNote(): string {
  return t('traceText.partialNote');
}

// A stored text may carry the note in the language that was in use when it was written.
function partialNotes(): string[] {
  return [translateIn('zh-CN', 'traceText.partialNote'), translateIn('en-US', 'traceText.partialNote')];
}

function rawText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  return resultValueText(value);
}

export function isDirectOrSingleStep(trace: ExecutionTrace): boolean {
  if (trace.taskType?.directSkillRoute === true) return true;
  const only = trace.steps[0];
  return trace.steps.length === 1 && only !== undefined && (only.toolCalls?.length ?? 0) <= 1;
}

function newestFirst<T>(items: T[], key: (item: T) => number[]): T[] {
  return items
    .map((item, order) => ({ item, k: key(item), order }))
    .sort((a, b) => {
      for (let i = 0; i < Math.max(a.k.length, b.k.length); i++) {
        const d = (b.k[i] ?? -Infinity) - (a.k[i] ?? -Infinity);
        if (d !== 0 && !Number.isNaN(d)) return d;
      }
      return b.order - a.order;
    })
    .map((x) => x.item);
}

function stepTime(step: TraceStep, index: number): number[] {
  const done = step.duration !== undefined ? step.timestamp + step.duration : step.timestamp;
  return [done, step.timestamp, index];
}

// The text that sums up a run, read from its own steps and calls; filler ("done") never counts.
export function runSummaryFromTrace(trace: ExecutionTrace): string | undefined {
  const steps = newestFirst(
    trace.steps.filter((s) => s.status === 'completed'),
    (s) => stepTime(s, trace.steps.indexOf(s)),
  );
  const calls = newestFirst(
    trace.toolCalls.filter((c) => c.status === 'success'),
    (c) => [c.completedAt ?? c.timestamp, c.timestamp, c.stepIndex ?? -1],
  );
  const finishStep = steps.find((s) => s.tool === 'finish');
  const finishCall = calls.find((c) => c.tool === 'finish');
  const candidates: unknown[] = [
    trace.finalSummary,
    finishStep?.result?.summary,
    finishCall?.resultSummary,
    finishCall?.summary,
    rawText(finishCall?.rawResult),
    str(finishStep?.args?.summary),
    str(finishCall?.args.summary),
    finishStep?.observationSummary,
  ];
  if (isDirectOrSingleStep(trace)) {
    const step = steps[0];
    const call = calls[0];
    candidates.push(
      step?.result?.summary,
      step?.observationSummary,
      call?.resultSummary,
      call?.summary,
      rawText(call?.rawResult),
    );
  }
  const picked = pickMeaningfulText(...candidates);
  return picked === undefined || isFillerText(picked) ? undefined : picked;
}

export interface PartialCompletionFacts {
  completionMode?: string;
  finalizationReason?: string;
  completionWarnings: string[];
  missingDeliverables: string[];
  missingEvidence: string[];
}

function blankFree(value: unknown): string[] {
  return list(value).filter((v): v is string => typeof v === 'string' && v.trim() !== '');
}

export function partialCompletionInfo(source: unknown): PartialCompletionFacts | undefined {
  if (!isObject(source)) return undefined;
  const facts: PartialCompletionFacts = {
    completionMode: str(source.completionMode),
    finalizationReason: str(source.finalizationReason),
    completionWarnings: blankFree(source.completionWarnings),
    missingDeliverables: blankFree(source.missingDeliverables),
    missingEvidence: blankFree(source.missingEvidence),
  };
  const partial =
    facts.completionMode === 'partial' ||
    facts.finalizationReason === 'max_iterations_forced_finish' ||
    facts.completionWarnings.length > 0 ||
    facts.missingDeliverables.length > 0 ||
    facts.missingEvidence.length > 0;
  return partial ? facts : undefined;
}

export function withPartialNote(text: string | undefined): string {
  const base = text ?? '';
  if (partialNotes().some((note) => base.includes(note))) return base;
  const note = partialCompletionNote();
  return base === '' ? `*${note}*` : `${base}\n\n*${note}*`;
}

export function stripPartialNote(text: string): string {
  let out = text;
  for (const note of partialNotes()) out = out.replace(`*${note}*`, '').replace(note, '');
  return out.trim();
}

// Records (or clears) the partial-completion diagnostic from the newest source that speaks
// about completion, and marks the final text once.
export function applyPartialCompletion(trace: ExecutionTrace, source: unknown, now: number): ExecutionTrace {
  const facts = partialCompletionInfo(source);
  const others = trace.diagnostics.filter((d) => d.type !== 'partial_completion');
  if (facts === undefined) {
    return others.length === trace.diagnostics.length ? trace : { ...trace, diagnostics: others };
  }
  const details: JsonObject = { ...facts };
  const diagnostic: Diagnostic = {
    id: `partial_completion-${now}`,
    type: 'partial_completion',
    summary: t('traceText.partialCompletion'),
    severity: 'warning',
    timestamp: now,
    details,
  };
  return {
    ...trace,
    diagnostics: [...others, diagnostic],
    finalSummary: withPartialNote(trace.finalSummary),
  };
}

export function nonBlankText(value: unknown): string | undefined {
  const text = nonBlank(value);
  return text === undefined ? undefined : normaliseText(text);
}
