import { describe, expect, it } from 'vitest';
import { formatHeartbeat, humanizeKey, summariseDetail, type Translate } from './detailSummary';

// Keys and their values as text, so that the test reads what the page would fill in.
const t: Translate = (key, options) => (options ? `${key}:${JSON.stringify(options)}` : key);

describe('check details', () => {
  it.each([
    [90, '90s'],
    [120, '2m'],
    [7200, '2h'],
    [3599, '3599s'],
  ])('a heartbeat of %i seconds reads %s', (seconds, text) => {
    expect(formatHeartbeat(seconds)).toBe(text);
  });

  it('shows plain text and text that only looks like JSON as it is', () => {
    expect(summariseDetail('OpenClaw CLI 2026.3.1', t)).toEqual({
      kind: 'text',
      text: 'OpenClaw CLI 2026.3.1',
    });
    expect(summariseDetail('{broken', t)).toEqual({ kind: 'text', text: '{broken' });
    expect(summariseDetail('[1,2]', t).kind).toBe('text');
  });

  it('summarises a gateway snapshot in at most six highlights', () => {
    const snapshot = {
      ok: false,
      durationMs: 42,
      channelOrder: ['telegram', 'slack', 'mail'],
      channelLabels: { telegram: 'Telegram', slack: 'Slack' },
      channels: {
        telegram: { configured: true, running: true, connected: false },
        slack: { configured: false },
        mail: { configured: true, running: true, connected: true },
      },
      agents: [{ agentId: 'main', name: 'Main' }, { agentId: 'ops' }],
      defaultAgentId: 'main',
      heartbeatSeconds: 1800,
    };
    const s = summariseDetail(JSON.stringify(snapshot), t);
    expect(s.kind).toBe('gateway');
    if (s.kind === 'text') return;
    expect(s.highlights).toEqual([
      { label: 'hlProbe', value: 'probeAttention' },
      { label: 'hlDuration', value: 'durationValue:{"ms":42}' },
      { label: 'hlChannels', value: 'Telegram, Slack, mail' },
      { label: 'hlAgents', value: 'Main, ops' },
      { label: 'hlDefaultAgent', value: 'main' },
      { label: 'hlHeartbeat', value: '30m' },
    ]);
    expect(s.raw).toBe(JSON.stringify(snapshot, null, 2));
  });

  it('reports the first two channels when the snapshot has room', () => {
    const s = summariseDetail(
      JSON.stringify({
        channels: { a: { configured: true, running: false, connected: true }, b: {}, c: {} },
      }),
      t,
    );
    if (s.kind === 'text') throw new Error('not summarised');
    expect(s.highlights).toEqual([
      {
        label: 'hlChannelStatus',
        value: 'a: configured, stopped, connected | b: notConfigured, stopped, disconnected',
      },
    ]);
  });

  it('summarises any other object as a diagnosis of its first six set fields', () => {
    const s = summariseDetail(
      JSON.stringify({
        gatewayUrl: 'ws://127.0.0.1:18789',
        skipped: null,
        token_present: true,
        'retry-count': 3,
        latency: 1.234,
        peers: ['a', 'b', 'c', 'd', 'e'],
        nested: [{ x: 1 }],
        extra: { a: 1, b: 2 },
      }),
      t,
    );
    expect(s.kind).toBe('diagnosis');
    if (s.kind === 'text') return;
    expect(s.highlights).toEqual([
      { label: 'Gateway Url', value: 'ws://127.0.0.1:18789' },
      { label: 'Token Present', value: 'yes' },
      { label: 'Retry Count', value: '3' },
      { label: 'Latency', value: '1.23' },
      { label: 'Peers', value: 'a, b, c' + 'more:{"count":2}' },
      { label: 'Nested', value: 'items:{"count":1}' },
    ]);
    const fields = summariseDetail(JSON.stringify({ '': { a: 1 } }), t);
    if (fields.kind === 'text') throw new Error('not summarised');
    expect(fields.highlights).toEqual([{ label: 'details', value: 'fields:{"count":1}' }]);
  });

  it('splits keys at case changes, underscores and hyphens', () => {
    expect(humanizeKey('lastProbe_at')).toBe('Last Probe At');
    expect(humanizeKey('HTTPStatus')).toBe('HTTPStatus');
    expect(humanizeKey('')).toBe('');
  });
});
