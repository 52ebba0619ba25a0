import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startScriptedModel, type ScriptedModel } from '../../test/scriptedModelProcess';
import { startTestServer, type TestServer } from '../../workbench/state/realServer';
import { ChatApiError } from '../../api/chatCompletion';
import { i18n } from '../../i18n';
import { chunkPart, extractSqlBlock, readableFailure, streamAnswer } from './answer';

beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const delta = (content: unknown) => ({ choices: [{ index: 0, delta: { content } }] });

describe('chunkPart', () => {
  it.each([
    ['text', delta('SELECT'), { text: 'SELECT' }],
    ['reasoning is no part of the answer', delta('[reasoning]let me think'), null],
    ['empty content', delta(''), null],
    ['role-only opening chunk', { choices: [{ delta: { role: 'assistant' } }] }, null],
    ['no choices', { choices: [] }, null],
    ['not an object', 'data', null],
    ['content that is not text', delta(42), null],
    ['error chunk from the relay', { error: { message: 'cut off' } }, { error: 'cut off' }],
  ])('%s', (_name, chunk, expected) => {
    expect(chunkPart(chunk)).toEqual(expected);
  });
});

describe('extractSqlBlock', () => {
  it.each([
    ['first sql block, trimmed', 'a\n```sql\n  SELECT 1;\n```\n```sql\nSELECT 2\n```', 'SELECT 1;'],
    ['spaces after the tag', '```sql   \nSELECT 3\n```', 'SELECT 3'],
    ['CRLF line ends', '```sql\r\nSELECT 4\r\n```', 'SELECT 4'],
    ['other languages are skipped', '```python\nx=1\n```\n```sql\nSELECT 5\n```', 'SELECT 5'],
    ['no sql block', 'plain `SELECT 6` text', undefined],
    ['tag not followed by a line break', '```sql SELECT 7```', undefined],
    ['unclosed block', '```sql\nSELECT 8', undefined],
  ])('%s', (_name, text, expected) => {
    expect(extractSqlBlock(text)).toBe(expected);
  });
});

describe('readableFailure', () => {
  it.each([
    [
      'envelope',
      504,
      '{"success":false,"data":null,"message":"did not answer"}',
      'AI API 错误 (504): did not answer',
    ],
    ['service error object', 401, '{"error":{"message":"bad key"}}', 'AI API 错误 (401): bad key'],
    ['plain text stays', 500, 'upstream exploded', 'AI API 错误 (500): upstream exploded'],
    ['broken JSON stays', 500, '{oops}', 'AI API 错误 (500): {oops}'],
  ])('%s', (_name, status, body, expected) => {
    expect(readableFailure(new ChatApiError(status, body))).toBe(expected);
  });

  it('is worded in the language in use, read from the status and body', async () => {
    await i18n.changeLanguage('en-US');
    const error = new ChatApiError(401, '{"error":{"message":"bad key"}}');
    expect(readableFailure(error)).toBe('AI API error (401): bad key');
    await i18n.changeLanguage('zh-CN');
  });
});

describe('streamAnswer through the relay', () => {
  let server: TestServer;
  let model: ScriptedModel;

  beforeAll(async () => {
    [server, model] = await Promise.all([startTestServer({ sampleData: false }), startScriptedModel()]);
    vi.stubGlobal('fetch', server.fetch);
    const saved = await server.fetch('/api/v1/ai-config', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ apiUrl: model.baseUrl, apiKey: 'sk-vitest', model: 'scripted' }),
    });
    expect(saved.ok).toBe(true);
  }, 60_000);

  afterAll(async () => {
    vi.unstubAllGlobals();
    await Promise.all([server?.stop(), model?.stop()]);
  });

  it('assembles the pieces in order and drops the reasoning', async () => {
    await model.setRules([
      { reply: { reasoning: ['hmm', 'so'], chunks: ['Here: ', '```sql\nSELECT ', '1\n```'], delayMs: 20 } },
    ]);
    const pieces: string[] = [];
    const answer = await streamAnswer('scripted', [{ role: 'user', content: 'q' }], (p) => pieces.push(p));
    expect(pieces).toEqual(['Here: ', '```sql\nSELECT ', '1\n```']);
    expect(answer).toBe('Here: ```sql\nSELECT 1\n```');
    expect(extractSqlBlock(answer)).toBe('SELECT 1');
  });

  it('fails with the service status and words, or with the message of a broken stream', async () => {
    await model.setRules([
      { match: { lastUser: 'denied' }, reply: { status: 429, errorBody: 'slow down' } },
      { match: { lastUser: 'cut' }, reply: { chunks: ['a', 'b', 'c'], closeAfter: 2 } },
    ]);
    await expect(streamAnswer('scripted', [{ role: 'user', content: 'denied' }], () => {})).rejects.toThrow(
      'AI API 错误 (429): slow down',
    );
    const pieces: string[] = [];
    await expect(
      streamAnswer('scripted', [{ role: 'user', content: 'cut' }], (p) => pieces.push(p)),
    ).rejects.toThrow(/model service/);
    expect(pieces).toEqual(['a']);
  });
});
