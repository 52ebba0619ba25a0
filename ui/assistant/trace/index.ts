export * from './types';
export { normaliseText, isFillerText, pickMeaningfulText, resultValueText, completionText } from './text';
export {
  stepDescription,
  targetLabel,
  toolCallSummary,
  resultSummary,
  queryStatusText,
  isPlaceholderDescription,
  asDisplay,
} from './labels';
export { postProcessStep } from './postprocess';
export { deriveTraceStatus } from './status';
export {
  runSummaryFromTrace,
  partialCompletionInfo,
  applyPartialCompletion,
  partialCompletionNote,
} from './summary';
export { applyTraceEvent, initialProjection } from './project';
export type { ProjectionState, TraceEvent, MessageMirror } from './project';
export { convertServerView, convertMessageTrace } from './serverView';
export {
  traceRichness,
  stepsRichness,
  chooseLiveTrace,
  mergeTraces,
  chooseSteps,
  refreshStepsFromTrace,
} from './richness';
export {
  applyTaskTypeChanged,
  applyContractBuilt,
  applyProgressUpdated,
  applyStagnation,
  deliverableLabel,
} from './taskType';
