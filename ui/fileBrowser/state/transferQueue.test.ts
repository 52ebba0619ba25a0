import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fileBrowserClient, type UploadStatus } from '../../api/fileBrowserClient';
import { expiredText, stopAllTransferPolling, TRANSFER_QUEUE_KEY, useTransferQueue } from './transferQueue';

const q = () => useTransferQueue.getState();

describe('transferQueue', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useTransferQueue.setState({ tasks: [], isPanelOpen: false });
  });
  afterEach(() => {
    stopAllTransferPolling();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('adds tasks newest first, keeps progress within bounds and stores only unfinished tasks', () => {
    const up = q().addUploadTask({ fileName: 'a.txt', fileSize: 1, taskId: 't1' });
    const down = q().addDownloadTask({ fileName: 'b.txt', fileSize: 2, blobRef: 'r' });
    expect(up).toMatch(/^upload-\d+-[0-9a-z]{7}$/);
    expect(down).toMatch(/^download-\d+-[0-9a-z]{7}$/);
    expect(q().tasks.map((t) => t.id)).toEqual([down, up]);
    q().updateProgress(up, 150);
    expect(q().tasks[1]!.progress).toBe(100);
    q().updateProgress(up, 20);
    q().completeTask(down);
    expect(q().getTotalProgress()).toBe(20);
    expect(q().getUploadCount()).toBe(1);
    expect(q().getDownloadCount()).toBe(0);
    const stored = JSON.parse(localStorage.getItem(TRANSFER_QUEUE_KEY)!);
    expect(stored.version).toBe(0);
    expect(stored.state.tasks.map((t: { id: string }) => t.id)).toEqual([up]);
    q().failTask(up, 'x');
    q().clearCompleted();
    expect(q().tasks.map((t) => t.status)).toEqual(['failed']);
  });

  it('polls an upload to its end and marks the processed files first', async () => {
    const answers: UploadStatus[] = [
      { status: 'running', progress: 50, processedFiles: 1 },
      { status: 'completed' },
    ];
    vi.spyOn(fileBrowserClient, 'uploadStatus').mockImplementation(async () => answers.shift()!);
    const first = q().addUploadTask({ fileName: 'one', fileSize: 1, taskId: 't' });
    const second = q().addUploadTask({ fileName: 'two', fileSize: 1, taskId: 't' });
    q().startPolling('t');
    q().startPolling('t');
    expect(q().tasks.every((t) => t.status === 'transferring')).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    const byId = (id: string) => q().tasks.find((t) => t.id === id)!;
    expect(byId(first).progress).toBe(100);
    expect(byId(second).progress).toBe(50);
    await vi.advanceTimersByTimeAsync(1500);
    expect(q().tasks.every((t) => t.status === 'completed' && t.progress === 100)).toBe(true);
    expect(fileBrowserClient.uploadStatus).toHaveBeenCalledTimes(2);
  });

  it('expires tasks the server no longer knows and keeps polling through other failures', async () => {
    const spy = vi
      .spyOn(fileBrowserClient, 'uploadStatus')
      .mockRejectedValueOnce(new Error('network down'))
      .mockRejectedValueOnce(new Error('Upload task not found: it has expired'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    q().addUploadTask({ fileName: 'a', fileSize: 1, taskId: 'gone' });
    const callback = vi.fn();
    q().resumePendingTasks(callback);
    await vi.advanceTimersByTimeAsync(1500);
    expect(q().tasks[0]!.status).toBe('transferring');
    await vi.advanceTimersByTimeAsync(1500);
    expect(q().tasks[0]).toMatchObject({ status: 'failed', error: expiredText() });
    expect(callback).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(spy).toHaveBeenCalledTimes(2);
  });
});
