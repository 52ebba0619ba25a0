import type { Pipeline, WorkerConfig } from './types';
import { DEFAULT_WORKER } from './types';

export const DRAFT_PREFIX = 'dravik-blendrun-draft-';

export interface LocalDraft {
  pipeline: Pipeline;
  workerConfig: WorkerConfig;
  timestamp: number;
}

/** Storage errors are ignored: a draft is a safety net, never a reason to fail an edit. */
export function writeDraft(taskId: string, pipeline: Pipeline, workerConfig: WorkerConfig): void {
  try {
    localStorage.setItem(
      DRAFT_PREFIX + taskId,
      JSON.stringify({ pipeline, workerConfig, timestamp: Date.now() } satisfies LocalDraft),
    );
  } catch {
    /* ignored */
  }
}

export function readDraft(taskId: string): LocalDraft | null {
  try {
    const text = localStorage.getItem(DRAFT_PREFIX + taskId);
    if (!text) return null;
    const parsed = JSON.parse(text) as Partial<LocalDraft>;
    if (!parsed || typeof parsed !== 'object' || !parsed.pipeline || typeof parsed.timestamp !== 'number')
      return null;
    return {
      pipeline: parsed.pipeline,
      workerConfig: parsed.workerConfig ?? { ...DEFAULT_WORKER },
      timestamp: parsed.timestamp,
    };
  } catch {
    return null;
  }
}

export function deleteDraft(taskId: string): void {
  try {
    localStorage.removeItem(DRAFT_PREFIX + taskId);
  } catch {
    /* ignored */
  }
}
