import { create } from 'zustand';
import { blendrunClient } from '../../api/blendrunClient';
import { deleteDraft, readDraft, writeDraft } from './drafts';
import type {
  BlendrunTask,
  ExecutionStep,
  OperatorRecord,
  Pipeline,
  PreviewAnswer,
  PublishAnswer,
  TableColumn,
  TableContext,
  WorkerConfig,
} from './types';
import { DEFAULT_WORKER } from './types';

export const AUTOSAVE_MS = 3000;

export interface DerivedState {
  tableColumns: TableColumn[];
  tableContext: TableContext | null;
  previewSql: string | null;
  previewSteps: ExecutionStep[];
  publishResult: PublishAnswer | null;
  operatorSearch: string;
  expandedCategories: Set<string> | null;
}

const freshDerived = (): DerivedState => ({
  tableColumns: [],
  tableContext: null,
  previewSql: null,
  previewSteps: [],
  publishResult: null,
  operatorSearch: '',
  expandedCategories: null,
});

type LocalFields = Pick<
  BlendrunTask,
  'pipeline' | 'workerConfig' | 'pkColumns' | 'isDeltaTable' | 'publishStrategy'
>;
const LOCAL_FIELDS: (keyof LocalFields)[] = [
  'pipeline',
  'workerConfig',
  'pkColumns',
  'isDeltaTable',
  'publishStrategy',
];

interface BlendrunState {
  tasks: BlendrunTask[];
  tasksLoading: boolean;
  currentTaskId: string | null;
  currentTask: BlendrunTask | null;
  operators: OperatorRecord[];
  operatorsLoading: boolean;
  previewLoading: boolean;
  publishLoading: boolean;
  derived: Record<string, DerivedState>;

  loadTasks: () => Promise<void>;
  loadCurrentTask: (id: string) => Promise<void>;
  loadOperators: () => Promise<void>;
  createTask: (ctx: { connectionId: string; project: string; tableName?: string }) => Promise<string>;
  updateTask: (id: string, patch: Partial<BlendrunTask>) => Promise<BlendrunTask>;
  deleteTask: (id: string) => Promise<void>;
  setCurrentTask: (id: string | null) => void;
  flushDraftAutosave: (id: string) => void;
  saveDraftToLocal: (id: string) => void;
  loadStaleDrafts: () => void;
  loadTableContext: (
    table: string,
    connectionId: string,
    project: string,
    schema?: string | null,
  ) => Promise<void>;
  updatePipeline: (pipeline: Pipeline) => void;
  updateNodeParams: (nodeId: string, params: Record<string, string | number | null>) => void;
  updateWorkerConfig: (config: WorkerConfig) => void;
  fetchPreviewSql: (id: string) => Promise<void>;
  publishTask: (id: string) => Promise<void>;
  getDerivedState: (id: string) => DerivedState;
  setDerivedState: (id: string, patch: Partial<DerivedState>) => void;
  setOperatorSearch: (id: string, text: string) => void;
  setExpandedCategories: (id: string, set: Set<string>) => void;
  clearTableContext: (id: string) => void;
  clearPreviewResult: (id: string) => void;
  clearPublishResult: (id: string) => void;
}

const queues = new Map<string, Promise<unknown>>();
const autosaveTimers = new Map<string, ReturnType<typeof setTimeout>>();
const contextRequests = new Map<string, number>();

/** Runs backend writes of one task one after another, whatever the outcome of the previous. */
function enqueue<T>(id: string, write: () => Promise<T>): Promise<T> {
  const previous = queues.get(id) ?? Promise.resolve();
  const next = previous.then(write, write);
  queues.set(
    id,
    next.catch(() => undefined),
  );
  return next;
}

const RANDOM = '0123456789abcdefghijklmnopqrstuvwxyz';
function random7(): string {
  let s = '';
  for (let i = 0; i < 7; i += 1) s += RANDOM[Math.floor(Math.random() * 36)];
  return s;
}

function utcStamp(d = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}`;
}

function keepLocal(
  answer: BlendrunTask,
  local: BlendrunTask | undefined,
  except: Partial<BlendrunTask> = {},
): BlendrunTask {
  if (!local) return answer;
  const merged: BlendrunTask = { ...answer };
  for (const f of LOCAL_FIELDS)
    if (!(f in except)) (merged as unknown as Record<string, unknown>)[f] = local[f];
  return merged;
}

export const useBlendrunStore = create<BlendrunState>((set, get) => {
  const replaceTask = (task: BlendrunTask) =>
    set((s) => ({
      tasks: s.tasks.some((t) => t.id === task.id)
        ? s.tasks.map((t) => (t.id === task.id ? task : t))
        : [task, ...s.tasks],
      currentTask: s.currentTaskId === task.id ? task : s.currentTask,
    }));
  const patchLocal = (id: string, patch: Partial<BlendrunTask>) => {
    const now = Date.now();
    set((s) => ({
      tasks: s.tasks.map((t) => (t.id === id ? { ...t, ...patch, updatedAt: now } : t)),
      currentTask: s.currentTask?.id === id ? { ...s.currentTask, ...patch, updatedAt: now } : s.currentTask,
    }));
  };
  const findTask = (id: string) =>
    get().tasks.find((t) => t.id === id) ?? (get().currentTask?.id === id ? get().currentTask! : undefined);

  const fullSave = (id: string) =>
    enqueue(id, async () => {
      const task = findTask(id);
      if (!task) return;
      const answer = await blendrunClient.updateTask<BlendrunTask>(id, {
        pipeline: task.pipeline,
        workerConfig: task.workerConfig,
      });
      replaceTask(
        keepLocal(answer, findTask(id), { pipeline: task.pipeline, workerConfig: task.workerConfig }),
      );
      // Only a save that succeeded may drop the draft: a failed one keeps the edits safe.
      const now = findTask(id);
      if (now && now.pipeline === task.pipeline && now.workerConfig === task.workerConfig) deleteDraft(id);
    });

  const restartAutosave = (id: string) => {
    const old = autosaveTimers.get(id);
    if (old) clearTimeout(old);
    autosaveTimers.set(
      id,
      setTimeout(() => {
        autosaveTimers.delete(id);
        const task = findTask(id);
        if (!task || get().currentTaskId !== id || task.status !== 'draft') return;
        fullSave(id).catch(() => undefined);
      }, AUTOSAVE_MS),
    );
  };

  return {
    tasks: [],
    tasksLoading: false,
    currentTaskId: null,
    currentTask: null,
    operators: [],
    operatorsLoading: false,
    previewLoading: false,
    publishLoading: false,
    derived: {},

    loadTasks: async () => {
      set({ tasksLoading: true });
      try {
        const list = await blendrunClient.listTasks<BlendrunTask[]>();
        const current = get().currentTask;
        set({
          tasks: list.map((t) => (current && t.id === current.id ? keepLocal(t, current) : t)),
          tasksLoading: false,
        });
        get().loadStaleDrafts();
      } catch (error) {
        console.error('Failed to load tasks:', error);
        set({ tasksLoading: false });
      }
    },

    loadCurrentTask: async (id) => {
      try {
        const task = await blendrunClient.getTask<BlendrunTask>(id);
        const current = get().currentTask;
        replaceTask(current && current.id === id ? keepLocal(task, current) : task);
      } catch (error) {
        console.error('Failed to load current task:', error);
      }
    },

    loadOperators: async () => {
      set({ operatorsLoading: true });
      try {
        set({ operators: await blendrunClient.listOperators<OperatorRecord[]>(), operatorsLoading: false });
      } catch (error) {
        console.error('Failed to load operators:', error);
        set({ operatorsLoading: false });
      }
    },

    createTask: async ({ connectionId, project, tableName }) => {
      const now = Date.now();
      const local: BlendrunTask = {
        id: `local-${now}-${random7()}`,
        name: tableName ? `${tableName}_${utcStamp()}` : `blendrun_task_${utcStamp()}`,
        connectionId,
        project,
        tableName: tableName ?? '',
        operatorLibraryVersion: '1.0.0',
        status: 'draft',
        createdAt: now,
        updatedAt: now,
        pkColumns: [],
        isDeltaTable: false,
        publishStrategy: 'update_fallback',
        executionSteps: [],
        workerConfig: { ...DEFAULT_WORKER },
        pipeline: { nodes: [], edges: [] },
      };
      set((s) => ({
        tasks: [local, ...s.tasks],
        currentTaskId: local.id,
        currentTask: local,
        derived: { ...s.derived, [local.id]: freshDerived() },
      }));
      try {
        const created = await blendrunClient.createTask<BlendrunTask>({
          connectionId,
          project,
          ...(tableName ? { tableName } : {}),
        });
        set((s) => ({
          tasks: s.tasks.map((t) => (t.id === local.id ? created : t)),
          currentTaskId: s.currentTaskId === local.id ? created.id : s.currentTaskId,
          currentTask: s.currentTaskId === local.id ? created : s.currentTask,
          derived: { ...s.derived, [created.id]: freshDerived() },
        }));
        return created.id;
      } catch (error) {
        console.error('Failed to create task:', error);
        return local.id;
      }
    },

    updateTask: async (id, patch) => {
      patchLocal(id, patch);
      return enqueue(id, async () => {
        const answer = await blendrunClient.updateTask<BlendrunTask>(id, patch);
        const merged = keepLocal(answer, findTask(id), patch);
        replaceTask(merged);
        if ('pipeline' in patch && 'workerConfig' in patch) deleteDraft(id);
        return merged;
      });
    },

    deleteTask: async (id) => {
      await blendrunClient.deleteTask(id);
      const timer = autosaveTimers.get(id);
      if (timer) clearTimeout(timer);
      autosaveTimers.delete(id);
      deleteDraft(id);
      set((s) => {
        const derived = { ...s.derived };
        delete derived[id];
        return {
          derived,
          tasks: s.tasks.filter((t) => t.id !== id),
          currentTaskId: s.currentTaskId === id ? null : s.currentTaskId,
          currentTask: s.currentTaskId === id ? null : s.currentTask,
        };
      });
    },

    setCurrentTask: (id) => {
      if (id === null) return set({ currentTaskId: null, currentTask: null });
      const task = get().tasks.find((t) => t.id === id);
      if (!task) return;
      set((s) => ({
        currentTaskId: id,
        currentTask: task,
        derived: s.derived[id] ? s.derived : { ...s.derived, [id]: freshDerived() },
      }));
    },

    flushDraftAutosave: (id) => {
      const timer = autosaveTimers.get(id);
      if (timer) clearTimeout(timer);
      autosaveTimers.delete(id);
      const task = findTask(id);
      if (task && task.status === 'draft') fullSave(id).catch(() => undefined);
    },

    saveDraftToLocal: (id) => {
      const task = findTask(id);
      if (task) writeDraft(id, task.pipeline, task.workerConfig);
    },

    loadStaleDrafts: () => {
      set((s) => ({
        tasks: s.tasks.map((t) => {
          if (t.status !== 'draft') return t;
          const draft = readDraft(t.id);
          if (!draft || draft.timestamp <= t.updatedAt) return t;
          return {
            ...t,
            pipeline: draft.pipeline,
            workerConfig: draft.workerConfig,
            updatedAt: draft.timestamp,
          };
        }),
      }));
      const current = get().currentTask;
      if (current) {
        const fresh = get().tasks.find((t) => t.id === current.id);
        if (fresh && fresh !== current && fresh.updatedAt > current.updatedAt) set({ currentTask: fresh });
      }
    },

    loadTableContext: async (table, connectionId, project, schema) => {
      const id = get().currentTaskId;
      if (!id) return;
      const n = (contextRequests.get(id) ?? 0) + 1;
      contextRequests.set(id, n);
      try {
        const ctx = await blendrunClient.getTableContext<TableContext>(
          table,
          connectionId,
          project,
          schema ?? undefined,
        );
        const task = findTask(id);
        if (
          contextRequests.get(id) !== n ||
          !task ||
          task.tableName !== table ||
          task.connectionId !== connectionId ||
          task.project !== project ||
          (task.schemaName ?? null) !== (schema ?? null)
        )
          return;
        get().setDerivedState(id, { tableColumns: ctx.columns, tableContext: ctx });
        const fields = {
          pkColumns: ctx.pkColumns,
          isDeltaTable: ctx.isDeltaTable,
          publishStrategy: ctx.publishStrategy,
        };
        patchLocal(id, fields);
        enqueue(id, async () => {
          const answer = await blendrunClient.updateTask<BlendrunTask>(id, fields);
          const local = findTask(id);
          replaceTask(
            local ? { ...answer, pipeline: local.pipeline, workerConfig: local.workerConfig } : answer,
          );
        }).catch(() => undefined);
      } catch (error) {
        console.error('Failed to load table context:', error);
      }
    },

    updatePipeline: (pipeline) => {
      const id = get().currentTaskId;
      if (!id) return;
      patchLocal(id, { pipeline });
      get().saveDraftToLocal(id);
      restartAutosave(id);
    },

    updateNodeParams: (nodeId, params) => {
      const task = get().currentTask;
      if (!task) return;
      const pipeline: Pipeline = {
        ...task.pipeline,
        nodes: task.pipeline.nodes.map((n) =>
          n.id === nodeId && 'operator' in n.data ? { ...n, data: { ...n.data, params } } : n,
        ),
      };
      get().updatePipeline(pipeline);
    },

    updateWorkerConfig: (config) => {
      const id = get().currentTaskId;
      if (!id) return;
      patchLocal(id, { workerConfig: config });
      get().saveDraftToLocal(id);
      enqueue(id, async () => {
        const answer = await blendrunClient.updateTask<BlendrunTask>(id, { workerConfig: config });
        replaceTask(keepLocal(answer, findTask(id), { workerConfig: config }));
      }).catch(() => undefined);
      restartAutosave(id);
    },

    fetchPreviewSql: async (id) => {
      set({ previewLoading: true });
      get().clearPreviewResult(id);
      try {
        const answer = await blendrunClient.previewSql<PreviewAnswer>(id);
        get().setDerivedState(id, { previewSql: answer.sql, previewSteps: answer.steps ?? [] });
      } finally {
        set({ previewLoading: false });
      }
    },

    publishTask: async (id) => {
      set({ publishLoading: true });
      get().clearPublishResult(id);
      try {
        const answer = await blendrunClient.publishTask<PublishAnswer>(id);
        get().setDerivedState(id, { publishResult: answer });
        deleteDraft(id);
        const patch: Partial<BlendrunTask> = {
          status: answer.status,
          latestInstanceId: answer.instanceId ?? null,
          latestLogviewUrl: answer.logviewUrl ?? null,
          latestSql: answer.sql ?? null,
          latestError: answer.error ?? null,
          executionSteps: answer.steps ?? [],
        };
        set((s) => ({
          tasks: s.tasks.map((t) => (t.id === id ? { ...t, ...patch } : t)),
          currentTask: s.currentTask?.id === id ? { ...s.currentTask, ...patch } : s.currentTask,
        }));
        setTimeout(() => void get().loadCurrentTask(id), 2000);
      } finally {
        set({ publishLoading: false });
      }
    },

    getDerivedState: (id) => get().derived[id] ?? freshDerived(),
    setDerivedState: (id, patch) =>
      set((s) => ({ derived: { ...s.derived, [id]: { ...(s.derived[id] ?? freshDerived()), ...patch } } })),
    setOperatorSearch: (id, text) => get().setDerivedState(id, { operatorSearch: text }),
    setExpandedCategories: (id, open) => get().setDerivedState(id, { expandedCategories: new Set(open) }),
    clearTableContext: (id) => get().setDerivedState(id, { tableColumns: [], tableContext: null }),
    clearPreviewResult: (id) => get().setDerivedState(id, { previewSql: null, previewSteps: [] }),
    clearPublishResult: (id) => get().setDerivedState(id, { publishResult: null }),
  };
});
