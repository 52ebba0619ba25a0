import { list, nonBlank, num } from './json';
import { deliverableLabel } from './taskType';
import type { Diagnostic, DiagnosticSeverity, ExecutionTrace, JsonObject } from './types';
import { traceWords as t } from './wording';

/** What a guard event adds: a diagnostic on the trace and, for some, a note on the message. */
export interface GuardFinding {
  diagnostic: Diagnostic;
  /** Removes earlier diagnostics of the same type first. */
  replaces?: boolean;
  note?: string;
}

export const GUARD_EVENTS = new Set([
  'action_parse_failed',
  'action_parse_recovered',
  'tool_schema_validation_blocked',
  'tool_schema_validation_warning',
  'sql_verification_blocked',
  'sql_verification_warning',
  'sql_lint_warnings',
  'result_assessment_block',
  'completion_guard_blocked',
  'plan_step_order_blocked',
  'unexpected_tool_blocked',
  'guardrail_fatal',
  'finish_deferred',
]);

const LABELLED_TOOLS: ReadonlySet<string> = new Set(['generateChart', 'executeQuery', 'saveReport']);

function toolLabel(tool: string): string {
  return LABELLED_TOOLS.has(tool) ? t(`traceText.toolLabel.${tool}`) : tool;
}

function strings(value: unknown): string[] {
  return list(value).filter((v): v is string => typeof v === 'string');
}

/** Only the fields the event actually carries are kept as details. */
function details(entries: Record<string, unknown>): JsonObject {
  return Object.fromEntries(Object.entries(entries).filter(([, v]) => v !== undefined && v !== null));
}

function finding(
  name: string,
  type: string,
  severity: DiagnosticSeverity,
  summary: string,
  now: number,
  d: JsonObject,
  extra: Omit<GuardFinding, 'diagnostic'> = {},
): GuardFinding {
  return {
    diagnostic: { id: `${name}-${now}`, type, summary, severity, timestamp: now, details: d },
    ...extra,
  };
}

/** The reason text of a blocked finish, as the note and the details show it. */
export function completionGuardReason(data: JsonObject): string {
  const deliverables = strings(data.missingDeliverables).filter((s) => s.trim() !== '');
  const evidence = strings(data.missingEvidence).filter((s) => s.trim() !== '');
  if (deliverables.length > 0)
    return t('traceText.needDeliverables', {
      items: deliverables.map(deliverableLabel).join(t('traceText.listSep')),
    });
  if (evidence.length > 0)
    return t('traceText.needEvidence', { items: evidence.join(t('traceText.partSep')) });
  return nonBlank(data.reason) ?? t('traceText.notComplete');
}

/**
 * The finding of one guard, validation or progress event; none when the event lacks what it
 * needs (a schema block without an error says nothing useful).
 */
export function guardFinding(type: string, data: JsonObject, now: number): GuardFinding | undefined {
  const found = findingOf(type, data, now);
  // The codes of the texts inside the details travel with them, so they are worded when shown.
  if (found === undefined || typeof data.textCodes !== 'object' || data.textCodes === null) return found;
  const diagnostic = found.diagnostic;
  return {
    ...found,
    diagnostic: { ...diagnostic, details: { ...diagnostic.details, textCodes: data.textCodes } },
  };
}

function findingOf(type: string, data: JsonObject, now: number): GuardFinding | undefined {
  switch (type) {
    case 'action_parse_failed': {
      const reason = nonBlank(data.reason) ?? 'unknown_reason';
      const snippet = nonBlank(data.snippet);
      return finding(
        'action-parse-failed',
        'action_parse_failed',
        'warning',
        t('traceText.parseFailed', { reason }),
        now,
        details({ reason, snippet, rawJson: data.rawJson }),
        {
          note: `⚠️ ${
            snippet !== undefined
              ? t('traceText.parseFailedSnippet', { reason, snippet })
              : t('traceText.parseFailed', { reason })
          }`,
        },
      );
    }
    case 'action_parse_recovered':
      return finding(
        'action-parse-recovered',
        'action_parse_recovered',
        'info',
        t('traceText.parseRecovered', { tool: nonBlank(data.tool) ?? 'unknown' }),
        now,
        details({
          recoveryType: data.recoveryType,
          originalError: data.originalError,
          tool: data.tool,
          extractedFields: data.extractedFields,
        }),
      );
    case 'tool_schema_validation_blocked': {
      const tool = nonBlank(data.tool);
      const error = nonBlank(data.error);
      if (tool === undefined || error === undefined) return undefined;
      return finding(
        'tool-schema-blocked',
        'action_parse_failed',
        'warning',
        t('traceText.schemaBlocked', { tool, error }),
        now,
        details({ tool, error, blockedBy: 'ToolSchemaValidator' }),
      );
    }
    case 'tool_schema_validation_warning': {
      const tool = nonBlank(data.tool);
      const warnings = list(data.warnings);
      if (tool === undefined || warnings.length === 0) return undefined;
      return finding(
        'tool-schema-warning',
        'action_parse_recovered',
        'info',
        t('traceText.schemaWarning', { tool }),
        now,
        details({ tool, warnings, validatedBy: 'ToolSchemaValidator' }),
      );
    }
    case 'sql_verification_blocked': {
      const error = nonBlank(data.error);
      if (error === undefined) return undefined;
      return finding(
        'sql-verification-blocked',
        'action_parse_failed',
        'warning',
        t('traceText.sqlBlocked', { error }),
        now,
        details({ tool: data.tool, error, sqlPreview: data.sqlPreview, blockedBy: 'SqlVerifier' }),
      );
    }
    case 'sql_verification_warning': {
      const warning = nonBlank(data.warning);
      if (warning === undefined) return undefined;
      return finding(
        'sql-verification-warning',
        'action_parse_recovered',
        'info',
        t('traceText.sqlWarning', { warning }),
        now,
        details({ tool: data.tool, warning, sqlPreview: data.sqlPreview, validatedBy: 'SqlVerifier' }),
      );
    }
    case 'sql_lint_warnings': {
      const warnings = list(data.warnings);
      if (warnings.length === 0) return undefined;
      return finding(
        'sql-lint-warnings',
        'action_parse_recovered',
        'info',
        t('traceText.lintWarnings', { count: num(data.count) ?? warnings.length }),
        now,
        details({ tool: data.tool, warnings, validatedBy: 'KorvaneSqlLinter' }),
      );
    }
    case 'result_assessment_block': {
      const tool = nonBlank(data.tool);
      const deferredAction = nonBlank(data.deferredAction);
      if (tool === undefined || deferredAction === undefined) return undefined;
      const reason = nonBlank(data.reason);
      return finding(
        'result-assessment-block',
        'completion_guard_blocked',
        'warning',
        t('traceText.resultAbnormal', { reason: reason ?? deferredAction }),
        now,
        details({ tool, deferredAction, reason, assessmentStatus: 'BLOCK', needsIntervention: true }),
      );
    }
    case 'completion_guard_blocked': {
      const attempts = num(data.attempts);
      const tried = attempts !== undefined ? t('traceText.finishTried', { attempts }) : '';
      const reason = completionGuardReason(data);
      return finding(
        'completion-guard',
        'completion_guard_blocked',
        'warning',
        t('traceText.completionUnmet', { tried }),
        now,
        details({
          reason,
          attempts,
          missingDeliverables: data.missingDeliverables,
          missingEvidence: data.missingEvidence,
          blockCode: data.blockCode,
          suggestedNextActions: data.suggestedNextActions,
        }),
        { note: `⏸️ ${reason}${tried}` },
      );
    }
    case 'plan_step_order_blocked': {
      const expected = nonBlank(data.expectedDescription);
      const index = num(data.expectedPlanStepIndex);
      const summary =
        expected !== undefined
          ? t('traceText.blockedNeedStep', { expected })
          : t('traceText.blockedNeedIndex', { index: index ?? '' });
      const reason = nonBlank(data.reason);
      return finding(
        'plan-step-order',
        'plan_step_order_blocked',
        'warning',
        summary,
        now,
        details({
          tool: nonBlank(data.tool) ?? 'unknown',
          expectedPlanStepIndex: index,
          expectedDescription: expected,
          reason,
        }),
        {
          note: `🚫 ${reason !== undefined ? t('traceText.withReason', { text: summary, reason }) : summary}`,
        },
      );
    }
    case 'unexpected_tool_blocked': {
      const tool = nonBlank(data.tool) ?? 'unknown';
      const label = toolLabel(tool);
      const expected = nonBlank(data.expectedDescription) ?? nonBlank(data.expectedTool) ?? 'finish';
      const summary = t('traceText.unexpectedTool', { label, expected });
      return finding(
        'unexpected-tool',
        'unexpected_tool_blocked',
        'warning',
        summary,
        now,
        details({
          tool: data.tool,
          expectedTool: data.expectedTool,
          expectedDescription: data.expectedDescription,
          reason: data.reason,
        }),
        { note: `⚠️ ${summary}` },
      );
    }
    case 'guardrail_fatal': {
      const message = nonBlank(data.message) ?? t('traceText.guardFatalDefault');
      return finding(
        'guardrail-fatal',
        'completion_guard_blocked',
        'error',
        t('traceText.guardFatal', { message }),
        now,
        details({
          guardType: nonBlank(data.guardType) ?? 'fatal_guard',
          reason: message,
          iteration: data.iteration,
        }),
      );
    }
    case 'finish_deferred':
      return finding(
        'finish-deferred',
        'finish_deferred',
        'info',
        t('traceText.finishDeferred'),
        now,
        details({
          toolExecutionSuccess: data.toolExecutionSuccess,
          deferred: data.deferred,
          deliverableStatus: data.deliverableStatus,
          taskProfile: data.taskProfile,
        }),
      );
    default:
      return undefined;
  }
}

/** Adds a finding to the trace (replacing earlier ones of its type where it says so). */
export function addFinding(trace: ExecutionTrace, found: GuardFinding): ExecutionTrace {
  const kept = found.replaces
    ? trace.diagnostics.filter((d) => d.type !== found.diagnostic.type)
    : trace.diagnostics;
  return { ...trace, diagnostics: [...kept, found.diagnostic] };
}

/** A note joins the message's notes once. */
export function withNote(
  notes: readonly string[] | undefined,
  note: string | undefined,
): string[] | undefined {
  if (note === undefined) return notes ? [...notes] : undefined;
  const current = notes ?? [];
  return current.includes(note) ? [...current] : [...current, note];
}

/** The message text with its notes, each in italics after a blank line, each once. */
export function textWithNotes(text: string, notes: readonly string[] | undefined): string {
  let out = text;
  for (const note of notes ?? []) {
    if (out.includes(note)) continue;
    out = out.trim() === '' ? `*${note}*` : `${out}\n\n*${note}*`;
  }
  return out;
}
