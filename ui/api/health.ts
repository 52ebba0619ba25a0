import { apiBaseUrl } from './base';
import { readHealthResponse } from './families';

export interface HealthInfo {
  status: string;
  version: string;
  [key: string]: unknown;
}

/** Reads the backend's health record. */
export async function fetchHealth(signal?: AbortSignal): Promise<HealthInfo> {
  const response = await fetch(`${apiBaseUrl()}/api/v1/health`, signal ? { signal } : {});
  return readHealthResponse<HealthInfo>(response);
}
