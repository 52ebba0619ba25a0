import { describe, expect, it } from 'vitest';
import {
  readAgentResponse,
  readBlendrunResponse,
  readHealthResponse,
  readInsightResponse,
  readKnowledgeResponse,
  readOpenClawDesktopResponse,
  readOpenClawResponse,
} from './families';
import { isGeneratedKnowledgePath } from './workspaceClient';

function res(status: number, body: unknown, statusText = ''): Response {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return new Response(status === 204 ? null : text, {
    status,
    statusText,
    headers: { 'content-type': 'application/json' },
  });
}

type Reader = (r: Response) => Promise<unknown>;
const agent: Reader = (r) => readAgentResponse(r, 'Failed to approve plan');

describe('family readers', () => {
  it.each<[string, Reader, Response, unknown]>([
    ['knowledge data', readKnowledgeResponse, res(200, { success: true, data: ['d'] }), ['d']],
    ['insight envelope', readInsightResponse, res(200, { success: true, data: { g: 1 } }), { g: 1 }],
    ['insight bare body', readInsightResponse, res(200, { nodes: [] }), { nodes: [] }],
    [
      'insight success without data is bare',
      readInsightResponse,
      res(200, { success: true }),
      { success: true },
    ],
    ['blendrun data', readBlendrunResponse, res(200, { success: true, data: [1] }), [1]],
    ['agent bare body', agent, res(200, { session: { id: 's' } }), { session: { id: 's' } }],
    ['openclaw body', readOpenClawResponse, res(200, { id: 'r' }), { id: 'r' }],
    [
      'health envelope',
      readHealthResponse,
      res(200, { success: true, data: { version: '1' } }),
      { version: '1' },
    ],
    ['health bare', readHealthResponse, res(200, { status: 'UP' }), { status: 'UP' }],
  ])('%s is returned', async (_name, read, response, expected) => {
    expect(await read(response)).toEqual(expected);
  });

  it.each<[string, Reader, Response, string]>([
    [
      'knowledge HTTP failure with message',
      readKnowledgeResponse,
      res(500, { message: '编译失败' }, 'Server Error'),
      '编译失败',
    ],
    [
      'knowledge HTTP failure, status text',
      readKnowledgeResponse,
      res(502, 'not json', 'Bad Gateway'),
      'Bad Gateway',
    ],
    ['knowledge HTTP failure, nothing', readKnowledgeResponse, res(502, 'not json'), 'Request failed'],
    ['knowledge data of zero', readKnowledgeResponse, res(200, { success: true, data: 0 }), 'Request failed'],
    [
      'knowledge empty text data',
      readKnowledgeResponse,
      res(200, { success: true, data: '', message: 'none' }),
      'none',
    ],
    ['knowledge unparsable body', readKnowledgeResponse, res(200, '<html>'), 'Request failed'],
    ['insight HTTP failure', readInsightResponse, res(404, {}, 'Not Found'), 'Not Found'],
    ['insight null body', readInsightResponse, res(200, 'null'), 'Empty response'],
    [
      'insight failed envelope',
      readInsightResponse,
      res(200, { success: false, data: null, message: 'gone' }),
      'gone',
    ],
    [
      'blendrun HTTP failure',
      readBlendrunResponse,
      res(500, {}, 'Internal Server Error'),
      'API Error: Internal Server Error',
    ],
    ['blendrun failed envelope', readBlendrunResponse, res(200, { success: false }), 'Request failed'],
    ['agent failure', agent, res(409, {}, 'Conflict'), 'Failed to approve plan: Conflict'],
    [
      'openclaw failure',
      readOpenClawResponse,
      res(503, {}, 'Service Unavailable'),
      'OpenClaw request failed: 503 Service Unavailable',
    ],
    [
      'desktop failure with error',
      readOpenClawDesktopResponse,
      res(500, { error: 'not installed' }, 'X'),
      'not installed',
    ],
    [
      'desktop failure without error',
      readOpenClawDesktopResponse,
      res(500, 'x', 'Server Error'),
      '500 Server Error',
    ],
    [
      'health failure',
      readHealthResponse,
      res(503, {}, 'Service Unavailable'),
      'Failed to load Dravik health: 503 Service Unavailable',
    ],
  ])('%s fails with its message', async (_name, read, response, message) => {
    await expect(read(response)).rejects.toThrow(message);
  });
});

describe('generated knowledge files', () => {
  it.each([
    ['knowledge/metadata/tables.json', true],
    ['/Knowledge/Semantic/Runtime/a.json', true],
    ['\\knowledge\\semantic\\suggestions\\s.md', true],
    ['knowledge/semantic/domains/sales.json', false],
    ['notes/knowledge/metadata/x', false],
  ])('%s → %s', (path, expected) => {
    expect(isGeneratedKnowledgePath(path)).toBe(expected);
  });
});
