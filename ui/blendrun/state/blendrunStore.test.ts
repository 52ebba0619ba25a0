import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { blendrunClient } from '../../api/blendrunClient';
import { AUTOSAVE_MS, useBlendrunStore } from './blendrunStore';
import { DRAFT_PREFIX, readDraft, writeDraft } from './drafts';
import type { BlendrunTask, Pipeline } from './types';

const task = (over: Partial<BlendrunTask> = {}): BlendrunTask => ({
  id: 't1',
  name: 'n',
  connectionId: 'c',
  project: 'p',
  tableName: 'media_assets',
  operatorLibraryVersion: '1.0.0',
  status: 'draft',
  createdAt: 1,
  updatedAt: 1000,
  pkColumns: [],
  isDeltaTable: false,
  publishStrategy: 'update_fallback',
  executionSteps: [],
  workerConfig: { cu: 1, memoryMB: 4096 },
  pipeline: { nodes: [], edges: [] },
  ...over,
});

const edited: Pipeline = {
  nodes: [
    {
      id: 'column-1',
      type: 'column',
      position: { x: 1, y: 2 },
      data: { columnName: 'content', columnType: 'binary', isPartition: false },
    },
  ],
  edges: [],
};

describe('blendrunStore drafts', () => {
  beforeEach(() => {
    localStorage.clear();
    useBlendrunStore.setState({ tasks: [task()], currentTaskId: 't1', currentTask: task(), derived: {} });
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('keeps the draft when the autosave fails and drops it once a save succeeded', async () => {
    const put = vi.spyOn(blendrunClient, 'updateTask').mockRejectedValueOnce(new Error('offline'));
    useBlendrunStore.getState().updatePipeline(edited);
    expect(readDraft('t1')?.pipeline).toEqual(edited);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(put).toHaveBeenCalledTimes(1);
    expect(readDraft('t1')?.pipeline).toEqual(edited);

    put.mockImplementation(async (_id, patch) => ({ ...task(), ...(patch as object) }) as never);
    useBlendrunStore.getState().flushDraftAutosave('t1');
    await vi.runAllTimersAsync();
    expect(put).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem(DRAFT_PREFIX + 't1')).toBeNull();
    expect(useBlendrunStore.getState().currentTask?.pipeline).toEqual(edited);
  });

  it('a draft newer than the backend copy wins when the list loads', async () => {
    vi.useRealTimers();
    writeDraft('t1', edited, { cu: 3, memoryMB: 12288 });
    vi.spyOn(blendrunClient, 'listTasks').mockResolvedValue([task({ updatedAt: 1000 })] as never);
    useBlendrunStore.setState({ currentTaskId: null, currentTask: null });
    await useBlendrunStore.getState().loadTasks();
    const t = useBlendrunStore.getState().tasks[0]!;
    expect(t.pipeline).toEqual(edited);
    expect(t.workerConfig.cu).toBe(3);
  });

  it('writes of one task run one after another', async () => {
    vi.useRealTimers();
    const order: string[] = [];
    let release: () => void = () => undefined;
    vi.spyOn(blendrunClient, 'updateTask').mockImplementation(async (_id, patch) => {
      const key = Object.keys(patch as object)[0]!;
      order.push(`start ${key}`);
      if (key === 'name') await new Promise<void>((r) => (release = r));
      order.push(`end ${key}`);
      return { ...task(), ...(patch as object) } as never;
    });
    const a = useBlendrunStore.getState().updateTask('t1', { name: 'x' });
    const b = useBlendrunStore.getState().updateTask('t1', { tableName: 'y' });
    await new Promise((r) => setTimeout(r, 10));
    release();
    await Promise.all([a, b]);
    expect(order).toEqual(['start name', 'end name', 'start tableName', 'end tableName']);
  });
});
