import { apiBaseUrl } from './base';
import { readInsightResponse, readKnowledgeResponse } from './families';
import { encodePathSegment } from './http';

function getJson(path: string): Promise<Response> {
  return fetch(`${apiBaseUrl()}${path}`, { headers: { Accept: 'application/json' } });
}

function sendJson(method: 'POST' | 'PUT', path: string, body: unknown): Promise<Response> {
  return fetch(`${apiBaseUrl()}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
}

export type SemanticBuildStep =
  'draft' | 'enhance' | 'enhance/cancel' | 'publish' | 'add-tables' | 'remove-table';

/** The client of the knowledge, semantic and insight families. */
export const knowledgeClient = {
  async compileSemantic<T = unknown>(options: { domain?: string; allDomains?: boolean }): Promise<T> {
    return readKnowledgeResponse<T>(await sendJson('POST', '/api/v1/knowledge/semantic/compile', options));
  },

  async getAvailableDomains<T = unknown>(): Promise<T> {
    return readKnowledgeResponse<T>(await getJson('/api/v1/knowledge/semantic/available-domains'));
  },

  async getSuggestedPrompts<T = unknown>(domains: readonly string[] = []): Promise<T> {
    const query = domains.length ? `?${new URLSearchParams({ domains: domains.join(',') }).toString()}` : '';
    return readKnowledgeResponse<T>(await getJson(`/api/v1/knowledge/semantic/suggested-prompts${query}`));
  },

  async getDomainDetail<T = unknown>(domain: string): Promise<T> {
    const query = new URLSearchParams({ domain }).toString();
    return readKnowledgeResponse<T>(await getJson(`/api/v1/knowledge/semantic/domain-detail?${query}`));
  },

  /** `file` is the document's name without `.json`; the body is the parsed document itself. */
  async saveDomainFile<T = unknown>(domain: string, file: string, document: unknown): Promise<T> {
    const path = `/api/v1/semantic/domains/${encodePathSegment(domain)}/${encodePathSegment(file)}`;
    return readKnowledgeResponse<T>(await sendJson('PUT', path, document));
  },

  async getDomainFile<T = unknown>(domain: string, file: string): Promise<T> {
    const path = `/api/v1/semantic/domains/${encodePathSegment(domain)}/${encodePathSegment(file)}`;
    return readKnowledgeResponse<T>(await getJson(path));
  },

  /** Several parts (`{terms: {...}, metrics: {...}}`) saved as one unit: all of them or none. */
  async saveDomainParts<T = unknown>(domain: string, parts: Record<string, unknown>): Promise<T> {
    return readKnowledgeResponse<T>(
      await sendJson('PUT', `/api/v1/semantic/domains/${encodePathSegment(domain)}`, parts),
    );
  },

  async createDomain<T = unknown>(body: {
    domain: string;
    name?: string;
    description?: string;
    connectionId?: string;
    project?: string;
    defaultTables?: string[];
  }): Promise<T> {
    return readKnowledgeResponse<T>(await sendJson('POST', '/api/v1/semantic/domains', body));
  },

  async listDomainItems<T = unknown>(domain: string, kind: 'terms' | 'metrics'): Promise<T> {
    return readKnowledgeResponse<T>(
      await getJson(`/api/v1/semantic/domains/${encodePathSegment(domain)}/${kind}`),
    );
  },

  async addDomainItem<T = unknown>(domain: string, kind: 'terms' | 'metrics', item: unknown): Promise<T> {
    return readKnowledgeResponse<T>(
      await sendJson('POST', `/api/v1/semantic/domains/${encodePathSegment(domain)}/${kind}`, item),
    );
  },

  async updateDomainItem<T = unknown>(
    domain: string,
    kind: 'terms' | 'metrics',
    id: string,
    item: unknown,
  ): Promise<T> {
    const path = `/api/v1/semantic/domains/${encodePathSegment(domain)}/${kind}/${encodePathSegment(id)}`;
    return readKnowledgeResponse<T>(await sendJson('PUT', path, item));
  },

  async deleteDomainItem<T = unknown>(domain: string, kind: 'terms' | 'metrics', id: string): Promise<T> {
    const path = `/api/v1/semantic/domains/${encodePathSegment(domain)}/${kind}/${encodePathSegment(id)}`;
    const response = await fetch(`${apiBaseUrl()}${path}`, {
      method: 'DELETE',
      headers: { Accept: 'application/json' },
    });
    return readKnowledgeResponse<T>(response);
  },

  async deleteDomain<T = unknown>(domain: string): Promise<T> {
    const response = await fetch(`${apiBaseUrl()}/api/v1/semantic/domains/${encodePathSegment(domain)}`, {
      method: 'DELETE',
      headers: { Accept: 'application/json' },
    });
    return readKnowledgeResponse<T>(response);
  },

  async build<T = unknown>(step: SemanticBuildStep, body: unknown): Promise<T> {
    return readKnowledgeResponse<T>(await sendJson('POST', `/api/v1/semantic/build/${step}`, body));
  },

  async checkDefinitions<T = unknown>(): Promise<T> {
    return readKnowledgeResponse<T>(await getJson('/api/v1/semantic/check-definitions'));
  },

  async getProvenance<T = unknown>(sessionId: string): Promise<T> {
    return readInsightResponse<T>(
      await getJson(`/api/v1/insight/sessions/${encodePathSegment(sessionId)}/provenance`),
    );
  },

  async getProvenanceMermaid<T = unknown>(sessionId: string): Promise<T> {
    return readInsightResponse<T>(
      await getJson(`/api/v1/insight/sessions/${encodePathSegment(sessionId)}/mermaid`),
    );
  },

  async getSessionAnalysis<T = unknown>(sessionId: string): Promise<T> {
    return readInsightResponse<T>(
      await getJson(`/api/v1/insight/sessions/${encodePathSegment(sessionId)}/analysis`),
    );
  },

  async getAnalysisSession<T = unknown>(id: string): Promise<T> {
    return readInsightResponse<T>(
      await getJson(`/api/v1/insight/analysis-sessions/${encodePathSegment(id)}`),
    );
  },
};
