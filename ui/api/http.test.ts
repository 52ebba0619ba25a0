import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { buildQuery, encodePathSegment, handleResponse, readEnvelope } from './http';
import { ApiClient, createApiClient, getApiClient } from './client';
import {
  QueryCancelledError,
  extractQueryErrorMeta,
  isQueryCancelledError,
  QueryExecutionError,
} from './errors';

function response(status: number, body: string, type: string | null = 'application/json'): Response {
  const headers = new Headers();
  if (type) headers.set('content-type', type);
  return new Response(body, { status, headers });
}

const json = (status: number, body: unknown, type = 'application/json; charset=utf-8') =>
  response(status, JSON.stringify(body), type);

describe('handleResponse and readEnvelope', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('zh-CN');
  });

  it.each([
    [
      'html even with 200',
      () => response(200, '<html>proxy</html>', 'text/html'),
      '服务器返回非 JSON 响应 (200)',
    ],
    ['no content type', () => response(502, 'x', null), '服务器返回非 JSON 响应 (502)'],
    ['success false with message', () => json(200, { success: false, message: '表不存在' }), '表不存在'],
    [
      'success false without message',
      () => json(200, { success: false, message: '' }),
      '请求失败 (HTTP 200)',
    ],
    ['error status with envelope', () => json(500, { success: true, message: 'boom' }), 'boom'],
    ['error status, bare body', () => json(404, { error: 'x' }), '请求失败 (HTTP 404)'],
  ])('fails on %s', async (_name, make, text) => {
    await expect(handleResponse(make())).rejects.toThrow(text);
    await expect(readEnvelope(make())).rejects.toThrow(text);
  });

  it.each([
    ['zh-CN', '请求失败 (HTTP 404)', '服务器返回非 JSON 响应 (502)'],
    ['en-US', 'Request failed (HTTP 404)', 'The server answered with something other than JSON (502)'],
  ])('words its own failures in %s at the time they happen', async (locale, failed, notJson) => {
    await i18n.changeLanguage(locale);
    await expect(readEnvelope(json(404, { error: 'x' }))).rejects.toThrow(failed);
    await expect(readEnvelope(response(502, 'x', null))).rejects.toThrow(notJson);
    // A server's own message is passed on as it came.
    await expect(readEnvelope(json(200, { success: false, message: '表不存在' }))).rejects.toThrow(
      '表不存在',
    );
  });

  it('names the server check only in the client form of the non-JSON message', async () => {
    await expect(handleResponse(response(200, 'x', 'text/plain'))).rejects.toThrow(
      '服务器返回非 JSON 响应 (200)，请检查服务器是否正常运行',
    );
    const error = await readEnvelope(response(200, 'x', 'text/plain')).catch((e: Error) => e);
    expect((error as Error).message).toBe('服务器返回非 JSON 响应 (200)');
  });

  it.each([
    [
      'an envelope',
      { success: true, data: { a: 1 }, message: 'ok' },
      { success: true, data: { a: 1 }, message: 'ok' },
      { a: 1 },
    ],
    ['a bare array', [1, 2], { success: true, data: [1, 2] }, [1, 2]],
    ['an object without success', { rows: [] }, { success: true, data: { rows: [] } }, { rows: [] }],
  ])('reads %s', async (_name, body, envelope, payload) => {
    expect(await handleResponse(json(200, body))).toEqual(envelope);
    expect(await readEnvelope(json(200, body))).toEqual(payload);
  });

  it('turns a CANCELLED: message into a cancelled-query error with the rest as its text', async () => {
    const error = await handleResponse(
      json(200, { success: false, message: 'CANCELLED:用户取消了查询' }),
    ).catch((e: unknown) => e);
    expect(isQueryCancelledError(error)).toBe(true);
    expect((error as QueryCancelledError).message).toBe('用户取消了查询');
    expect((error as QueryCancelledError).instanceId).toBe('');
    // The free functions have no cancelled-query rule.
    const plain = await readEnvelope(json(200, { success: false, message: 'CANCELLED:x' })).catch(
      (e: unknown) => e,
    );
    expect(isQueryCancelledError(plain)).toBe(false);
    expect((plain as Error).message).toBe('CANCELLED:x');
  });
});

describe('query errors', () => {
  it.each([
    [
      'an execution error',
      new QueryExecutionError('failed', {
        instanceId: 'i1',
        logviewUrl: 'http://l',
        connectionId: 'c1',
        sql: 's',
      }),
      { instanceId: 'i1', logviewUrl: 'http://l', connectionId: 'c1' },
    ],
    [
      'an object with the keys',
      { instanceId: 'i2', logviewUrl: 'u', connectionId: 'c2' },
      { instanceId: 'i2', logviewUrl: 'u', connectionId: 'c2' },
    ],
    ['a plain error', new Error('x'), {}],
    ['a string', 'x', {}],
    ['null', null, {}],
  ])('extracts the job identity from %s', (_name, error, expected) => {
    expect(extractQueryErrorMeta(error)).toEqual(expected);
  });
});

describe('query and path encoding', () => {
  it.each([
    [{ project: 'p', schema: undefined }, '?project=p'],
    [{ project: 'p', schema: '' }, '?project=p'],
    [{ project: 'a b&c', offset: 0, pageSize: 50 }, '?project=a+b%26c&offset=0&pageSize=50'],
    [{ q: '中文 = ?' }, '?q=%E4%B8%AD%E6%96%87+%3D+%3F'],
    [{ a: null }, ''],
  ])('%j → %s', (params, expected) => {
    expect(buildQuery(params)).toBe(expected);
  });

  it.each([
    ['orders', 'orders'],
    ['a/b c', 'a%2Fb%20c'],
    ['../x', '..%2Fx'],
    ['表#1?', '%E8%A1%A8%231%3F'],
  ])('path value %j → %s', (value, expected) => {
    expect(encodePathSegment(value)).toBe(expected);
  });
});

describe('ApiClient requests', () => {
  afterEach(() => vi.unstubAllGlobals());

  function recordFetch(answer: (url: string, init: RequestInit) => Response) {
    const calls: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit = {}) => {
        calls.push({ url, init });
        return answer(url, init);
      }),
    );
    return calls;
  }

  const header = (init: RequestInit, name: string) => new Headers(init.headers).get(name);

  it('binds to a connection on create and drops the binding on remove', async () => {
    const calls = recordFetch((url) =>
      url.endsWith('/api/v1/connections')
        ? json(200, { success: true, data: { id: 'c-7', name: 'n' } })
        : json(200, { success: true, data: null }),
    );
    const client = createApiClient();
    await client.getSqlDirectory();
    await client.createConnection('n', {
      endpoint: 'local://x',
      project: 'p',
      accessKeyId: 'k',
      accessKeySecret: 's',
    });
    await client.getFileTree();
    await client.removeConnection('c-7');
    await client.getFileTree();
    expect(calls.map((c) => header(c.init, 'X-Connection-Id'))).toEqual([null, null, 'c-7', 'c-7', null]);
  });

  it('keeps the binding when another connection is removed or disconnected', async () => {
    const calls = recordFetch(() => json(200, { success: true, data: null }));
    const client = createApiClient();
    client.setConnectionId('c-1');
    await client.disconnectConnection('c-2');
    await client.removeConnection('c-2');
    await client.get('/api/v1/x');
    expect(calls.map((c) => header(c.init, 'X-Connection-Id'))).toEqual(['c-1', 'c-1', 'c-1']);
    await client.disconnectConnection('c-1');
    expect(client.getConnectionId()).toBeNull();
  });

  it.each([
    ['get', (c: ApiClient) => c.get('/p'), 'GET', 'application/json', undefined],
    ['post', (c: ApiClient) => c.post('/p', { a: 1 }), 'POST', 'application/json', '{"a":1}'],
    ['put', (c: ApiClient) => c.put('/p', [1]), 'PUT', 'application/json', '[1]'],
    ['del', (c: ApiClient) => c.del('/p'), 'DELETE', null, undefined],
  ])('%s sends its method, content type and the bound connection', async (_n, send, method, type, body) => {
    const calls = recordFetch(() => json(200, { success: true, data: 1 }));
    const client = createApiClient();
    client.setConnectionId('c-9');
    await send(client);
    expect(calls[0]?.init.method).toBe(method);
    expect(header(calls[0]!.init, 'Content-Type')).toBe(type);
    expect(header(calls[0]!.init, 'X-Connection-Id')).toBe('c-9');
    expect(calls[0]?.init.body).toBe(body);
  });

  it.each([
    [
      'table DDL',
      (c: ApiClient) => c.getTableDDL('t/1', 'p', 's'),
      '/api/v1/tables/t%2F1/ddl?project=p&schema=s',
      { ddl: 'CREATE' },
      'CREATE',
    ],
    [
      'preview default limit',
      (c: ApiClient) => c.previewTableData('t', 'p'),
      '/api/v1/tables/t/preview?project=p&limit=100',
      [],
      [],
    ],
    ['history', (c: ApiClient) => c.listHistory(), '/api/v1/storage/history?limit=50', [], []],
    [
      'snippet search',
      (c: ApiClient) => c.searchSnippets('top n'),
      '/api/v1/snippets/search?q=top+n&topK=10',
      [],
      [],
    ],
    [
      'restore version',
      (c: ApiClient) => c.restoreFileVersion('v 1'),
      '/api/v1/storage/files/versions/restore/v%201',
      true,
      true,
    ],
    [
      'result',
      (c: ApiClient) => c.getQueryResult('i1', 'select 1', ''),
      '/api/v1/queries/i1/result?sql=select+1',
      {},
      {},
    ],
  ])('%s builds its path and returns its payload', async (_n, call, path, data, expected) => {
    const calls = recordFetch(() => json(200, { success: true, data }));
    expect(await call(createApiClient())).toEqual(expected);
    expect(calls[0]?.url).toBe(path);
  });

  it.each([
    ['file content', (c: ApiClient) => c.getFileContent('a.sql'), null],
    ['AI config', (c: ApiClient) => c.getAIConfig(), null],
    ['advanced AI config', (c: ApiClient) => c.getAIAdvancedConfig(), null],
    ['connections ready', (c: ApiClient) => c.checkConnectionsReady(), false],
    [
      'connection test',
      (c: ApiClient) =>
        c.testConnection({ endpoint: 'e', project: 'p', accessKeyId: 'a', accessKeySecret: 's' }),
      { success: false, message: 'down' },
    ],
  ])('%s turns a failure into an empty answer', async (_n, call, expected) => {
    recordFetch(() => json(500, { success: false, message: 'down' }));
    expect(await call(createApiClient())).toEqual(expected);
  });

  it('reports ready only for a literal true', async () => {
    recordFetch(() => json(200, { success: true, data: { ready: 'true' } }));
    expect(await createApiClient().checkConnectionsReady()).toBe(false);
  });

  it('builds blob URLs with optional keys left out', () => {
    const client = getApiClient();
    expect(client.getBlobDownloadUrl('r/1', 'c', undefined, 'image/png')).toBe(
      '/api/v1/blob/download?ref=r%2F1&connectionId=c&mimeType=image%2Fpng',
    );
    expect(client.getBlobPreviewUrl('r', 'c')).toBe('/api/v1/blob/preview?ref=r&connectionId=c');
    expect(getApiClient()).toBe(client);
    expect(createApiClient()).not.toBe(client);
  });
});
