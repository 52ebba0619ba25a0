/**
 * Response readers of the URL families outside the plain `/api/v1` envelope rules. Each family's
 * server side grew on its own, so each is read the way its owners rely on.
 */

async function parseJsonOrNull(response: Response): Promise<unknown> {
  try {
    return (await response.json()) as unknown;
  } catch {
    return null;
  }
}

function field(body: unknown, key: string): unknown {
  return typeof body === 'object' && body !== null ? (body as Record<string, unknown>)[key] : undefined;
}

function textField(body: unknown, key: string): string {
  const value = field(body, key);
  return typeof value === 'string' ? value : '';
}

/** `/api/v1/knowledge` and `/api/v1/semantic`: a falsy `data` counts as missing. */
export async function readKnowledgeResponse<T = unknown>(response: Response): Promise<T> {
  const body = await parseJsonOrNull(response);
  if (!response.ok) {
    throw new Error(textField(body, 'message') || response.statusText || 'Request failed');
  }
  const data = field(body, 'data');
  if (field(body, 'success') !== true || !data) {
    throw new Error(textField(body, 'message') || 'Request failed');
  }
  return data as T;
}

/** `/api/v1/insight`: an envelope when both `success` and `data` are present, else bare data. */
export async function readInsightResponse<T = unknown>(response: Response): Promise<T> {
  if (!response.ok) throw new Error(response.statusText || 'Request failed');
  const body = await parseJsonOrNull(response);
  if (body === null || body === undefined) throw new Error('Empty response');
  if (typeof body === 'object' && !Array.isArray(body) && 'success' in body && 'data' in body) {
    const data = field(body, 'data');
    if (field(body, 'success') !== true || data === null || data === undefined) {
      throw new Error(textField(body, 'message') || 'Request failed');
    }
    return data as T;
  }
  return body as T;
}

/** `/api/v1/blendrun`. */
export async function readBlendrunResponse<T = unknown>(response: Response): Promise<T> {
  if (!response.ok) throw new Error(`API Error: ${response.statusText}`);
  const body = await parseJsonOrNull(response);
  if (field(body, 'success') !== true) throw new Error(textField(body, 'message') || 'Request failed');
  return field(body, 'data') as T;
}

/** `/api/agent`: bare JSON; the failure names the operation in words. */
/** A refused agent request: the message names the operation, `status` says why it was refused. */
export class AgentRequestError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'AgentRequestError';
    this.status = status;
  }
}

export async function readAgentResponse<T = unknown>(response: Response, failureText: string): Promise<T> {
  if (!response.ok) throw new AgentRequestError(`${failureText}: ${response.statusText}`, response.status);
  return (await response.json()) as T;
}

/** `/api/openclaw`. */
export async function readOpenClawResponse<T = unknown>(response: Response): Promise<T> {
  if (!response.ok) throw new Error(`OpenClaw request failed: ${response.status} ${response.statusText}`);
  return (await response.json()) as T;
}

/** `/api/openclaw/desktop`: the bridge explains its own failures in `error`. */
export async function readOpenClawDesktopResponse<T = unknown>(response: Response): Promise<T> {
  if (!response.ok) {
    const body = await parseJsonOrNull(response);
    throw new Error(textField(body, 'error') || `${response.status} ${response.statusText}`);
  }
  return (await response.json()) as T;
}

/** `/api/v1/health`: `data` of an envelope, else the whole body. */
export async function readHealthResponse<T = unknown>(response: Response): Promise<T> {
  if (!response.ok)
    throw new Error(`Failed to load Dravik health: ${response.status} ${response.statusText}`);
  const body = (await response.json()) as unknown;
  if (typeof body === 'object' && body !== null && !Array.isArray(body) && 'success' in body) {
    return field(body, 'data') as T;
  }
  return body as T;
}
