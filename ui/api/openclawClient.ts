import { apiBaseUrl } from './base';
import { readOpenClawDesktopResponse, readOpenClawResponse } from './families';
import { encodePathSegment } from './http';

function post(path: string, body: unknown): Promise<Response> {
  return fetch(`${apiBaseUrl()}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
}

/** The bridge to the external agent tool. */
export const openclawClient = {
  async getRun<T = unknown>(id: string): Promise<T> {
    return readOpenClawResponse<T>(await fetch(`${apiBaseUrl()}/api/openclaw/runs/${encodePathSegment(id)}`));
  },
  async sendInput<T = unknown>(id: string, body: unknown): Promise<T> {
    return readOpenClawResponse<T>(await post(`/api/openclaw/runs/${encodePathSegment(id)}/input`, body));
  },
  async cancelRun<T = unknown>(id: string): Promise<T> {
    return readOpenClawResponse<T>(await post(`/api/openclaw/runs/${encodePathSegment(id)}/cancel`, {}));
  },
  async continueRun<T = unknown>(id: string, body: unknown = {}): Promise<T> {
    return readOpenClawResponse<T>(await post(`/api/openclaw/runs/${encodePathSegment(id)}/continue`, body));
  },
  async getInstallation<T = unknown>(): Promise<T> {
    return readOpenClawDesktopResponse<T>(await fetch(`${apiBaseUrl()}/api/openclaw/desktop/installation`));
  },
  async install<T = unknown>(body: unknown = {}): Promise<T> {
    return readOpenClawDesktopResponse<T>(await post('/api/openclaw/desktop/installation', body));
  },
  async uninstall<T = unknown>(): Promise<T> {
    return readOpenClawDesktopResponse<T>(
      await fetch(`${apiBaseUrl()}/api/openclaw/desktop/installation`, { method: 'DELETE' }),
    );
  },
  async getConnection<T = unknown>(): Promise<T> {
    return readOpenClawDesktopResponse<T>(await fetch(`${apiBaseUrl()}/api/openclaw/desktop/connection`));
  },
};
