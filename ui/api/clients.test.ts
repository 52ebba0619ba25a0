import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { agentClient } from './agentClient';
import { readChatCompletionChunks, streamChatCompletion } from './chatCompletion';
import { uploadBlobFiles } from './client';
import type { StreamEvent } from './eventStream';
import { fileBrowserClient } from './fileBrowserClient';
import { streamSemanticEnhancement } from './semanticStream';
import { workspaceClient } from './workspaceClient';

// The client layer's own failure texts are checked in Chinese.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

interface Call {
  url: string;
  init: RequestInit;
}

function json(status: number, body: unknown, statusText = ''): Response {
  return new Response(JSON.stringify(body), {
    status,
    statusText,
    headers: { 'content-type': 'application/json' },
  });
}

function streamOf(text: string): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      c.enqueue(new TextEncoder().encode(text));
      c.close();
    },
  });
}

let calls: Call[] = [];
function answer(fn: (url: string, init: RequestInit) => Response | Promise<Response>) {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url, init });
      return fn(url, init);
    }),
  );
}
const header = (c: Call | undefined, name: string) => new Headers(c?.init.headers).get(name);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('file-browser client', () => {
  beforeEach(() => answer(() => json(200, { success: true, data: { taskId: 't1' } })));

  it.each([
    [
      'roots',
      () => fileBrowserClient.listRoots('c1', 'p'),
      '/api/v1/file-browser/roots?connectionId=c1&project=p',
    ],
    [
      'the root listing keeps an empty parent path',
      () => fileBrowserClient.listEntries('r', '', 'c1', 'p'),
      '/api/v1/file-browser/entries?rootId=r&parentPath=&connectionId=c1&project=p',
    ],
    [
      'a next page',
      () =>
        fileBrowserClient.listEntries(
          'r',
          'a b',
          'c1',
          'p',
          { afterEntryType: 'file', afterName: 'x&y' },
          100,
        ),
      '/api/v1/file-browser/entries?rootId=r&parentPath=a+b&connectionId=c1&project=p&afterEntryType=file&afterName=x%26y&pageSize=100',
    ],
    [
      'a delete',
      () => fileBrowserClient.delete('r', 'a/b.png', 3, 'c1', 'p'),
      '/api/v1/file-browser/delete?rootId=r&path=a%2Fb.png&version=3&connectionId=c1&project=p',
    ],
  ])('%s names its connection in the query and the header', async (_n, call, url) => {
    await call();
    expect(calls[0]?.url).toBe(url);
    expect(header(calls[0], 'X-Connection-Id')).toBe('c1');
  });

  it('polls the upload status without a connection header', async () => {
    await fileBrowserClient.uploadStatus('t 1');
    expect(calls[0]?.url).toBe('/api/v1/file-browser/upload-status?taskId=t+1');
    expect(header(calls[0], 'X-Connection-Id')).toBeNull();
  });

  it('uploads a manifest and one files part per file, with the boundary left to the browser', async () => {
    const files = [new File(['a'], 'a.png'), new File(['bb'], 'b.png')];
    const task = await fileBrowserClient.upload('r', 'imgs', 'c1', 'p', files, ['x/a.png', 'b.png']);
    expect(task).toEqual({ taskId: 't1' });
    const form = calls[0]?.init.body as FormData;
    expect(JSON.parse(form.get('manifest') as string)).toEqual({
      rootId: 'r',
      parentPath: 'imgs',
      connectionId: 'c1',
      project: 'p',
      entries: [
        { relativePath: 'x/a.png', index: 0 },
        { relativePath: 'b.png', index: 1 },
      ],
    });
    expect((form.getAll('files') as File[]).map((f) => f.name)).toEqual(['a.png', 'b.png']);
    expect(header(calls[0], 'Content-Type')).toBeNull();
    expect(header(calls[0], 'X-Connection-Id')).toBe('c1');
  });

  it.each([
    [{ status: 'failed', error: '配额不足' }, '配额不足'],
    [{ status: 'failed' }, '上传失败'],
  ])('stops waiting at a failed upload: %j', async (final, message) => {
    vi.useFakeTimers();
    const answers = [{ status: 'running' }, final];
    answer(() => json(200, { success: true, data: answers.shift() }));
    const waiting = fileBrowserClient.waitForUpload('t').catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1500);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(await waiting).toBe(message);
  });
});

describe('blob upload', () => {
  it.each([
    ['an empty list', [], () => json(200, {}), '没有可上传的文件'],
    [
      'a failed envelope',
      [new File(['x'], 'x')],
      () => json(200, { success: false, message: '太大' }),
      '太大',
    ],
    [
      'a failed status without message',
      [new File(['x'], 'x')],
      () => new Response('oops', { status: 502, statusText: 'Bad Gateway' }),
      'Blob 上传失败: Bad Gateway',
    ],
  ])('fails on %s', async (_n, files, reply, message) => {
    answer(reply);
    await expect(uploadBlobFiles(files)).rejects.toThrow(message);
  });

  it('sends one files part per file and returns data', async () => {
    answer(() => json(200, { success: true, data: [{ ref: 'r1' }] }));
    expect(await uploadBlobFiles([new File(['x'], 'x.png')])).toEqual([{ ref: 'r1' }]);
    expect(calls[0]?.url).toBe('/api/v1/import/upload-blob');
    expect((calls[0]?.init.body as FormData).getAll('files')).toHaveLength(1);
  });
});

describe('workspace client', () => {
  it('drops one leading slash and names the failed operation', async () => {
    answer(() => new Response('nope', { status: 404, statusText: 'Not Found' }));
    await expect(workspaceClient.readFile('/notes/a.md')).rejects.toThrow('Failed to read file: Not Found');
    expect(calls[0]?.url).toBe('/api/workspace/file?path=notes%2Fa.md');
    await expect(workspaceClient.deleteDirectory('x')).rejects.toThrow(
      'Failed to delete directory: Not Found',
    );
    await expect(workspaceClient.getWorkspaceRoot()).rejects.toThrow(
      'Failed to get workspace root: Not Found',
    );
  });

  it('reads the root path and sends no connection header', async () => {
    answer(() => json(200, { path: '/home/u/ws' }));
    expect(await workspaceClient.getWorkspaceRoot()).toBe('/home/u/ws');
    expect(header(calls[0], 'X-Connection-Id')).toBeNull();
  });
});

describe('agent POST streams', () => {
  const body = 'data: {"type":"step","data":1}\n';

  it('reads the run stream and ends with stream_closed', async () => {
    answer(() => new Response(streamOf(body), { status: 200 }));
    const events: StreamEvent[] = [];
    agentClient.execute({ sessionId: 's', goal: '', selectedDomains: [] }, (e) => events.push(e), vi.fn());
    await vi.waitFor(() => expect(events.map((e) => e.type)).toEqual(['step', 'stream_closed']));
    expect(JSON.parse(calls[0]?.init.body as string)).toEqual({ sessionId: 's' });
    expect(header(calls[0], 'Content-Type')).toBe('application/json');
  });

  it.each([
    [
      'execute',
      (onError: (e: Error) => void) => agentClient.execute({ sessionId: 's' }, () => {}, onError),
      'Execute failed: Conflict',
    ],
    [
      'replan',
      (onError: (e: Error) => void) =>
        agentClient.replan('s', { reason: 'r', feedbackPoints: [] }, () => {}, onError),
      'Replan failed: Conflict',
    ],
  ])('%s reports a failed status with its prefix', async (_n, start, message) => {
    answer(() => new Response('x', { status: 409, statusText: 'Conflict' }));
    const onError = vi.fn();
    start(onError);
    await vi.waitFor(() => expect(onError).toHaveBeenCalled());
    expect((onError.mock.calls[0]?.[0] as Error).message).toBe(message);
  });

  it('keeps an aborted run silent but passes an aborted re-plan on', async () => {
    answer(
      (_url, init) =>
        new Promise<Response>((_resolve, reject) =>
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        ),
    );
    const runError = vi.fn();
    const replanError = vi.fn();
    agentClient.execute({ sessionId: 's' }, () => {}, runError).disconnect();
    agentClient.replan('s', { reason: 'r', feedbackPoints: [] }, () => {}, replanError).disconnect();
    await vi.waitFor(() => expect(replanError).toHaveBeenCalledTimes(1));
    expect(runError).not.toHaveBeenCalled();
  });
});

describe('semantic enhancement reader', () => {
  it('routes events by type, skips bad lines and has no end event', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answer(
      () =>
        new Response(
          streamOf(
            'event: x\ndata: {"type":"progress","data":{"p":1}}\ndata:\ndata: {bad\ndata: {"type":"done","data":2}',
          ),
        ),
    );
    const seen: [string, unknown][] = [];
    const done = new Promise<void>((resolve) =>
      streamSemanticEnhancement(
        { domain: 'd' },
        {
          progress: (d) => seen.push(['progress', d]),
          done: (d) => {
            seen.push(['done', d]);
            resolve();
          },
        },
      ),
    );
    await done;
    expect(seen).toEqual([
      ['progress', { p: 1 }],
      ['done', 2],
    ]);
    expect(warn).toHaveBeenCalledWith('[EnhanceStream] Failed to parse event:', '{bad', expect.anything());
    expect(header(calls[0], 'Accept')).toBe('text/event-stream');
    warn.mockRestore();
  });

  it('reports a failed status with its code and text', async () => {
    answer(() => new Response('x', { status: 500, statusText: 'Server Error' }));
    const error = await new Promise<Error>((resolve) => streamSemanticEnhancement({}, {}, resolve));
    expect(error.message).toBe('HTTP 500: Server Error');
  });
});

describe('chat completion reader', () => {
  it('yields the JSON chunks and skips [DONE], blanks and other lines', async () => {
    const text = 'data: {"a":1}\n\n: keep-alive\ndata:{"b":2}\ndata: [DONE]\ndata: {"c":3}';
    const chunks: unknown[] = [];
    for await (const chunk of readChatCompletionChunks(streamOf(text).getReader())) chunks.push(chunk);
    expect(chunks).toEqual([{ a: 1 }, { c: 3 }]);
  });

  it.each([
    [new Response('quota exceeded', { status: 429 }), 'AI API 错误 (429): quota exceeded'],
    [new Response(null, { status: 200 }), '无法读取流式响应'],
  ])('fails on a bad answer', async (reply, message) => {
    answer(() => reply);
    const iterate = async () => {
      for await (const _chunk of streamChatCompletion('m', [{ role: 'user', content: 'hi' }])) {
        // draining
      }
    };
    await expect(iterate()).rejects.toThrow(message);
    expect(JSON.parse(calls[0]?.init.body as string)).toMatchObject({ stream: true, temperature: 0.7 });
  });
});
