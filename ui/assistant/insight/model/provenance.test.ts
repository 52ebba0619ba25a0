import { describe, expect, it } from 'vitest';
import {
  confidenceColor,
  confidenceLevelOf,
  cutLabel,
  layoutProvenance,
  readProvenanceGraph,
} from './provenance';

describe('reading a provenance graph', () => {
  it('keeps unique nodes, drops links to nodes it does not hold, and paints only with colours', () => {
    const g = readProvenanceGraph({
      sessionId: 's1',
      nodes: [
        { id: 'question', type: 'question', label: 'Why?', color: '#3b82f6', confidence: null },
        { id: 'q1', type: 'QUERY', label: 'SELECT 1', color: 'url(javascript:alert(1))', confidence: 0.9 },
        { id: 'q1', type: 'QUERY', label: 'again' },
        { type: 'EVIDENCE', label: 'no id' },
        'junk',
      ],
      links: [
        { source: 'question', target: 'q1', label: '查询' },
        { source: 'q1', target: 'nowhere' },
      ],
    });
    expect(g.nodes.map((n) => [n.id, n.type, n.color, n.confidence])).toEqual([
      ['question', 'QUESTION', '#3b82f6', null],
      ['q1', 'QUERY', '', 0.9],
    ]);
    expect(g.links).toEqual([{ source: 'question', target: 'q1', label: '查询' }]);
  });

  it.each([[null], ['text'], [{ nodes: 'x', links: 3 }]])('reads %j as an empty graph', (raw) => {
    expect(readProvenanceGraph(raw)).toEqual({ sessionId: '', nodes: [], links: [] });
  });
});

describe('provenance layout', () => {
  it.each([
    [
      'one row per present layer, spread evenly',
      [
        ['a', 'QUESTION'],
        ['b', 'QUERY'],
        ['c', 'EVIDENCE'],
        ['d', 'CONCLUSION'],
      ],
      600,
      { a: [300, 40], b: [200, 140], c: [400, 140], d: [300, 240] },
    ],
    [
      'unknown types join the last layer; no width means 800',
      [
        ['a', 'HYPOTHESIS'],
        ['b', 'SCENARIO'],
        ['c', 'INFERENCE'],
        ['d', 'CONCLUSION'],
      ],
      0,
      { a: [400, 40], b: [200, 140], c: [400, 140], d: [600, 140] },
    ],
  ])('%s', (_, nodes, width, expected) => {
    const placed = layoutProvenance(
      nodes.map(([id, type]) => ({ id: id ?? '', type: type ?? '' })),
      width,
    );
    expect(Object.fromEntries([...placed].map(([id, p]) => [id, [p.x, p.y]]))).toEqual(expected);
  });
});

describe('node texts', () => {
  it.each([
    [{ confidence: 0.7, confidenceLevel: '' }, '高', '#22c55e'],
    [{ confidence: 0.69, confidenceLevel: '' }, '中等', '#eab308'],
    [{ confidence: 0.39, confidenceLevel: '' }, '低', '#ef4444'],
    [{ confidence: 0.1, confidenceLevel: '较高' }, '较高', '#22c55e'],
    [{ confidence: null, confidenceLevel: '' }, '低', '#ef4444'],
  ])('confidence %j → %s', (node, level, colour) => {
    expect(confidenceLevelOf(node)).toBe(level);
    expect(confidenceColor(level)).toBe(colour);
  });

  it.each([
    ['short', 'short'],
    ['x'.repeat(30), 'x'.repeat(30)],
    ['x'.repeat(31), `${'x'.repeat(30)}...`],
    ['😀'.repeat(31), `${'😀'.repeat(30)}...`],
  ])('cuts %j', (label, expected) => {
    expect(cutLabel(label)).toBe(expected);
  });
});
