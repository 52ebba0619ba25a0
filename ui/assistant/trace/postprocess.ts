import { queryStatusText } from './labels';
import { normaliseText } from './text';
import { isTextOf } from './wording';
import type { QueryFacts, StepArtifact, TraceStep, TraceToolCall } from './types';

function hasFacts(meta: QueryFacts | undefined): boolean {
  return meta !== undefined && Object.values(meta).some((v) => v !== undefined && v !== '');
}

export function toolCallArtifact(call: TraceToolCall): StepArtifact | undefined {
  const failed = call.status === 'error';
  const blocked = call.status === 'blocked';
  let summary = call.resultSummary;
  if (failed && summary !== undefined) {
    const same = call.error !== undefined && normaliseText(summary) === normaliseText(call.error);
    if (same || isTextOf(normaliseText(summary), 'traceText.failed')) summary = undefined;
  }
  if (summary === undefined && !failed && !blocked) {
    summary = queryStatusText(call.resultMeta?.queryStatus);
  }
  if (summary === undefined && call.error === undefined && call.display === undefined) {
    if (!hasFacts(call.resultMeta) && !blocked) return undefined;
  }
  const artifact: StepArtifact = { id: call.id, tool: call.tool, status: call.status };
  if (summary !== undefined) artifact.summary = summary;
  if (call.display !== undefined) artifact.display = call.display;
  if (call.error !== undefined) artifact.error = call.error;
  if (hasFacts(call.resultMeta)) artifact.meta = call.resultMeta;
  return artifact;
}

// Folds a step's tool calls into its result: one call completes the step's own result, several
// calls become artifacts that carry their own displays and errors.
export function postProcessStep(step: TraceStep): TraceStep {
  const calls = step.toolCalls ?? [];
  if (calls.length === 0) return step;
  const artifacts = calls.map(toolCallArtifact).filter((a): a is StepArtifact => a !== undefined);
  if (calls.length === 1) {
    const artifact = artifacts[0];
    if (artifact === undefined) return step;
    const result = step.result
      ? { ...step.result }
      : { success: artifact.status !== 'error' && artifact.status !== 'blocked' };
    if (result.display === undefined && artifact.display !== undefined) result.display = artifact.display;
    if (result.summary === undefined && artifact.summary !== undefined) result.summary = artifact.summary;
    if (result.error === undefined && artifact.error !== undefined) result.error = artifact.error;
    if (result.meta === undefined && artifact.meta !== undefined) result.meta = artifact.meta;
    return {
      ...step,
      result,
      observationSummary: step.observationSummary ?? artifact.summary,
    };
  }
  const base = step.result ?? { success: true };
  const ownSummary = base.summary;
  const repeated = ownSummary !== undefined && artifacts.some((a) => a.summary === ownSummary);
  const anyFailed = artifacts.some((a) => a.status === 'error' || a.status === 'blocked');
  const result = {
    ...base,
    success: base.success && !anyFailed && base.guardBlocked !== true,
    artifacts,
  };
  delete result.error;
  delete result.display;
  delete result.meta;
  if (repeated) delete result.summary;
  return { ...step, result };
}
