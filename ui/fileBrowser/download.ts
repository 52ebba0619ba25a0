import { getApiClient } from '../api/client';
import { translate } from '../i18n';
import { useTransferQueue } from './state/transferQueue';

/**
 * Downloads a blob under its file name, tracked in the transfer queue. The task is completed
 * only once every byte has arrived and the file has been handed to the browser's save, and
 * fails when the transfer breaks off.
 */
export async function downloadBlob(
  ref: string,
  connectionId: string,
  fileName: string,
  fileSize: number,
): Promise<void> {
  const queue = useTransferQueue.getState();
  const id = queue.addDownloadTask({ fileName, fileSize, blobRef: ref });
  queue.updateStatus(id, 'transferring');
  try {
    const response = await fetch(getApiClient().getBlobDownloadUrl(ref, connectionId, fileName));
    if (!response.ok || !response.body) throw new Error(`${response.status} ${response.statusText}`.trim());
    const total = Number(response.headers.get('Content-Length')) || fileSize;
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      if (total > 0) useTransferQueue.getState().updateProgress(id, Math.floor((received / total) * 100));
    }
    if (total > 0 && received < total) throw new Error(translate('transfers.interrupted'));
    const url = URL.createObjectURL(new Blob(chunks as BlobPart[]));
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    useTransferQueue.getState().completeTask(id);
  } catch (error) {
    useTransferQueue.getState().failTask(id, error instanceof Error ? error.message : String(error));
  }
}
