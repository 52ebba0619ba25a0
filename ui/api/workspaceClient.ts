import { apiBaseUrl } from './base';
import { buildQuery } from './http';

const BASE = '/api/workspace';

/** Paths are relative to the workspace root; one leading slash is tolerated. */
function normalise(path: string): string {
  return path.startsWith('/') ? path.slice(1) : path;
}

async function ensureOk(response: Response, failure: string): Promise<Response> {
  if (!response.ok) throw new Error(`${failure}: ${response.statusText}`);
  return response;
}

export interface WorkspaceTreeNode {
  name: string;
  path: string;
  type: string;
  children?: WorkspaceTreeNode[];
  [key: string]: unknown;
}

export const workspaceClient = {
  async getWorkspaceRoot(): Promise<string> {
    const response = await ensureOk(
      await fetch(`${apiBaseUrl()}${BASE}/root`),
      'Failed to get workspace root',
    );
    return ((await response.json()) as { path: string }).path;
  },

  async getTree<T = WorkspaceTreeNode>(path?: string): Promise<T> {
    const query = path ? buildQuery({ path: normalise(path) }) : '';
    const response = await ensureOk(await fetch(`${apiBaseUrl()}${BASE}/tree${query}`), 'Failed to get tree');
    return (await response.json()) as T;
  },

  async readFile(path: string): Promise<string> {
    const response = await ensureOk(
      await fetch(`${apiBaseUrl()}${BASE}/file?${new URLSearchParams({ path: normalise(path) }).toString()}`),
      'Failed to read file',
    );
    return response.text();
  },

  async writeFile<T = unknown>(path: string, content: string): Promise<T> {
    const response = await ensureOk(
      await fetch(`${apiBaseUrl()}${BASE}/file`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: normalise(path), content }),
      }),
      'Failed to write file',
    );
    return (await response.json()) as T;
  },

  async deleteFile<T = unknown>(path: string): Promise<T> {
    const response = await ensureOk(
      await fetch(
        `${apiBaseUrl()}${BASE}/file?${new URLSearchParams({ path: normalise(path) }).toString()}`,
        {
          method: 'DELETE',
        },
      ),
      'Failed to delete file',
    );
    return (await response.json()) as T;
  },

  async deleteDirectory<T = unknown>(path: string): Promise<T> {
    const response = await ensureOk(
      await fetch(
        `${apiBaseUrl()}${BASE}/directory?${new URLSearchParams({ path: normalise(path) }).toString()}`,
        { method: 'DELETE' },
      ),
      'Failed to delete directory',
    );
    return (await response.json()) as T;
  },
};

const GENERATED_KNOWLEDGE_PREFIXES = [
  'knowledge/metadata/',
  'knowledge/semantic/runtime/',
  'knowledge/semantic/suggestions/',
];

/** Files the knowledge pipeline regenerates; edits to them would be overwritten, so they open read-only. */
export function isGeneratedKnowledgePath(path: string): boolean {
  const normalised = path.replace(/\\/g, '/').replace(/^\/+/, '').toLowerCase();
  return GENERATED_KNOWLEDGE_PREFIXES.some((prefix) => normalised.startsWith(prefix));
}
