import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { fileBrowserClient } from '../../api/fileBrowserClient';
import { translate } from '../../i18n';

export type TransferType = 'upload' | 'download';
export type TransferStatus = 'pending' | 'transferring' | 'completed' | 'failed';

export interface TransferTask {
  id: string;
  type: TransferType;
  fileName: string;
  fileSize: number;
  relativePath?: string;
  rootId?: string;
  parentPath?: string;
  connectionId?: string;
  project?: string;
  taskId?: string;
  blobRef?: string;
  startTime: number;
  status: TransferStatus;
  progress: number;
  error?: string;
}

export type UploadFields = Pick<TransferTask, 'fileName' | 'fileSize'> &
  Partial<
    Pick<TransferTask, 'relativePath' | 'rootId' | 'parentPath' | 'connectionId' | 'project' | 'taskId'>
  >;
export type DownloadFields = Pick<TransferTask, 'fileName' | 'fileSize'> &
  Partial<Pick<TransferTask, 'blobRef'>>;

export const TRANSFER_QUEUE_KEY = 'dravik-transfer-queue';
export const POLL_INTERVAL_MS = 1500;
/** A task the server no longer knows, worded when it is found out. */
export function expiredText(): string {
  return translate('transfers.expired');
}

interface TransferQueueState {
  tasks: TransferTask[];
  isPanelOpen: boolean;
  addUploadTask: (fields: UploadFields) => string;
  addDownloadTask: (fields: DownloadFields) => string;
  updateProgress: (id: string, percent: number) => void;
  updateStatus: (id: string, status: TransferStatus, error?: string) => void;
  completeTask: (id: string) => void;
  failTask: (id: string, error: string) => void;
  removeTask: (id: string) => void;
  clearCompleted: () => void;
  togglePanel: () => void;
  setPanelOpen: (open: boolean) => void;
  getActiveTasks: () => TransferTask[];
  getCompletedTasks: () => TransferTask[];
  getUploadCount: () => number;
  getDownloadCount: () => number;
  getTotalProgress: () => number;
  startPolling: (taskId: string) => void;
  stopPolling: (taskId: string) => void;
  resumePendingTasks: (callback?: () => void) => void;
}

function taskId(type: TransferType): string {
  const random = Array.from({ length: 7 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `${type}-${Date.now()}-${random}`;
}

const isActive = (t: TransferTask) => t.status === 'pending' || t.status === 'transferring';

// Timers of the task ids being polled; they belong to this page only, never to the stored state.
const pollers = new Map<string, ReturnType<typeof setInterval>>();

export const useTransferQueue = create<TransferQueueState>()(
  persist(
    (set, get) => {
      const patch = (
        pred: (t: TransferTask) => boolean,
        change: (t: TransferTask) => Partial<TransferTask>,
      ) => set((s) => ({ tasks: s.tasks.map((t) => (pred(t) ? { ...t, ...change(t) } : t)) }));
      const add = (type: TransferType, fields: UploadFields | DownloadFields) => {
        const id = taskId(type);
        const task: TransferTask = {
          ...fields,
          id,
          type,
          startTime: Date.now(),
          status: 'pending',
          progress: 0,
        };
        set((s) => ({ tasks: [task, ...s.tasks] }));
        return id;
      };
      const ofUpload = (id: string) => (t: TransferTask) => t.type === 'upload' && t.taskId === id;

      const pollOnce = async (id: string) => {
        try {
          const status = await fileBrowserClient.uploadStatus(id);
          if (!pollers.has(id)) return;
          if (status.status === 'completed') {
            patch(ofUpload(id), () => ({ status: 'completed', progress: 100, error: undefined }));
            get().stopPolling(id);
          } else if (status.status === 'failed') {
            patch(ofUpload(id), () => ({
              status: 'failed',
              error: (status.error as string) || translate('transfers.uploadFailed'),
            }));
            get().stopPolling(id);
          } else {
            const processed = typeof status.processedFiles === 'number' ? status.processedFiles : 0;
            const progress = typeof status.progress === 'number' ? status.progress : 0;
            // Files are filed in the order they were sent; the tasks of one upload sit newest
            // first, so the oldest `processed` of them are the finished ones.
            const mine = get().tasks.filter(ofUpload(id));
            const done = new Set(mine.slice(mine.length - Math.min(processed, mine.length)).map((t) => t.id));
            patch(ofUpload(id), (t) => ({
              status: 'transferring',
              progress: done.has(t.id) ? 100 : Math.max(0, Math.min(100, progress)),
            }));
          }
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          console.error('Poll upload status failed:', error);
          // The server's own answer for an unknown task, in either of its wordings.
          if (message.includes('任务不存在') || message.includes('not found')) {
            patch(ofUpload(id), () => ({ status: 'failed', error: expiredText() }));
            get().stopPolling(id);
          }
        }
      };

      return {
        tasks: [],
        isPanelOpen: false,
        addUploadTask: (fields) => add('upload', fields),
        addDownloadTask: (fields) => add('download', fields),
        updateProgress: (id, percent) =>
          patch(
            (t) => t.id === id,
            () => ({ progress: Math.max(0, Math.min(100, percent)) }),
          ),
        updateStatus: (id, status, error) =>
          patch(
            (t) => t.id === id,
            () => ({ status, error }),
          ),
        completeTask: (id) =>
          patch(
            (t) => t.id === id,
            () => ({ status: 'completed', progress: 100 }),
          ),
        failTask: (id, error) =>
          patch(
            (t) => t.id === id,
            () => ({ status: 'failed', error }),
          ),
        removeTask: (id) => set((s) => ({ tasks: s.tasks.filter((t) => t.id !== id) })),
        clearCompleted: () => set((s) => ({ tasks: s.tasks.filter((t) => t.status !== 'completed') })),
        togglePanel: () => set((s) => ({ isPanelOpen: !s.isPanelOpen })),
        setPanelOpen: (open) => set({ isPanelOpen: open }),
        getActiveTasks: () => get().tasks.filter(isActive),
        getCompletedTasks: () => get().tasks.filter((t) => !isActive(t)),
        getUploadCount: () => get().tasks.filter((t) => isActive(t) && t.type === 'upload').length,
        getDownloadCount: () => get().tasks.filter((t) => isActive(t) && t.type === 'download').length,
        getTotalProgress: () => {
          const active = get().tasks.filter(isActive);
          if (active.length === 0) return 0;
          return Math.round(active.reduce((sum, t) => sum + t.progress, 0) / active.length);
        },
        startPolling: (id) => {
          if (pollers.has(id)) return;
          patch(
            (t) => ofUpload(id)(t) && isActive(t),
            () => ({ status: 'transferring' }),
          );
          pollers.set(
            id,
            setInterval(() => void pollOnce(id), POLL_INTERVAL_MS),
          );
        },
        stopPolling: (id) => {
          const timer = pollers.get(id);
          if (timer !== undefined) clearInterval(timer);
          pollers.delete(id);
        },
        resumePendingTasks: (callback) => {
          const ids = new Set(
            get()
              .tasks.filter((t) => t.type === 'upload' && isActive(t) && t.taskId)
              .map((t) => t.taskId!),
          );
          ids.forEach((id) => get().startPolling(id));
          if (callback) setTimeout(callback, 2000);
        },
      };
    },
    {
      name: TRANSFER_QUEUE_KEY,
      version: 0,
      // Only unfinished tasks outlive the page; the panel's state does not.
      partialize: (s) => ({ tasks: s.tasks.filter(isActive) }),
    },
  ),
);

/** Stops every poll (tests and page teardown). */
export function stopAllTransferPolling(): void {
  for (const id of [...pollers.keys()]) useTransferQueue.getState().stopPolling(id);
}
