import { apiBaseUrl } from './base';

export interface HealthInfo {
  status: string;
  version: string;
}

/** Reads the backend's health record through the `/api/v1` envelope. */
export async function fetchHealth(signal?: AbortSignal): Promise<HealthInfo> {
  const response = await fetch(`${apiBaseUrl()}/api/v1/health`, signal ? { signal } : {});
  const type = response.headers.get('content-type') ?? '';
  if (!type.includes('application/json')) {
    throw new Error(`Unexpected response from the backend (HTTP ${response.status}).`);
  }
  const body = (await response.json()) as { success?: boolean; data?: HealthInfo; message?: string };
  if (!response.ok || body.success === false || !body.data) {
    throw new Error(body.message ?? `HTTP ${response.status}`);
  }
  return body.data;
}
