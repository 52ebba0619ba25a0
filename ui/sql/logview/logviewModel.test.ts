import { describe, expect, it } from 'vitest';
import {
  buildGraph,
  graphFromSummary,
  layout,
  readSummary,
  readWrite,
  shareSegments,
  skewLevel,
  stageNode,
  statValue,
  type LogviewRecord,
} from './logviewModel';

const summaryText = (doc: unknown) => JSON.stringify(doc);

describe('statistics', () => {
  it.each([
    [5, 5],
    [[7, 1], 7],
    [[], 0],
    [{ a: 1, b: [2, 9], c: { d: 3 } }, 6],
    ['x', 0],
  ])('%j counts %d', (v, n) => expect(statValue(v)).toBe(n));

  it('measures skew from [max, avg] pairs', () => {
    const node = stageNode('M1_Stg1', { InputRecordCountStats: { a: [100, 10], b: [50, 10] } });
    expect(node).toMatchObject({
      id: 'M1',
      type: 'map',
      label: 'Map (M1)',
      skewRatio: 7.5,
      inputRecords: 150,
    });
    expect(skewLevel(node.skewRatio)).toBe('warning');
    expect(skewLevel(11)).toBe('severe');
    expect(stageNode('M2', { InputRecordCountStats: { a: [1, 0] } }).skewRatio).toBe(0);
  });

  it('reads a C stage as reduce in the graph and as Stage in the share bars', () => {
    expect(stageNode('C3_Stg1', {}).type).toBe('reduce');
    expect(shareSegments([{ name: 'C3_Stg1', value: 1 }])[0]?.label).toBe('Stage (C3)');
    const segs = shareSegments([
      { name: 'M1_Stg1', value: 99 },
      { name: 'R2_Stg1', value: 1 },
    ]);
    expect(segs.map((s) => [s.label, s.width, s.showLabel])).toEqual([
      ['Map (M1)', 99, true],
      ['Reduce (R2)', 2, false],
    ]);
  });
});

describe('execution graph', () => {
  const summary = {
    Stages: {
      R3_Stg1: { WorkerCount: 1, InputRecordCounts: { M1: 10, M2: 5 }, OutputRecordCounts: { out: 3 } },
      M1_Stg1: { WorkerCount: 4, InputRecordCounts: { t: 100 }, OutputRecordCounts: { R3: 10 } },
      M2_Stg1: { WorkerCount: 2, InputRecordCounts: { t: 50 }, OutputRecordCounts: { R3: 5 } },
    },
    Inputs: { 'demo.orders': [150, 4096] },
    Outputs: { 'demo.summary': [3, 512] },
    Cost: { CPU: 0.5, Memory: 12, Input: 4096 },
  };

  it('from the summary alone: four layers, each joined to the next', () => {
    const graph = graphFromSummary(readSummary(summary)!)!;
    expect(graph.layers.map((l) => l.map((n) => n.id))).toEqual([
      ['__input__'],
      ['M1', 'M2'],
      ['R3'],
      ['__output__'],
    ]);
    expect(graph.edges).toHaveLength(2 + 2 + 1);
    expect(graph.edges.find((e) => e.from === '__input__' && e.to === 'M1')?.records).toBe(150);
    expect(graph.edges.find((e) => e.from === 'M2' && e.to === 'R3')?.records).toBe(5);
    const { width, height, placed } = layout(graph);
    expect(width).toBe(4 * 220 - 80 + 40);
    expect(height).toBe(2 * 80 - 16 + 40);
    expect(placed.get('R3')).toMatchObject({ x: 20 + 2 * 220, y: (184 - 64) / 2 });
  });

  it('from the detail document: nodes and edges as given, layers by peeling', () => {
    const record: LogviewRecord = {
      taskSummary: summaryText(summary),
      taskDetailJson: summaryText({
        RUVO: {
          TarvoJobDag: {
            nodes: [
              { name: 'M1_Stg1' },
              { name: 'M2_Stg1', workerCount: 9 },
              { name: 'R3_Stg1', dependencies: [{ name: 'M1_Stg1' }, 'M2_Stg1', 'ghost'] },
            ],
          },
        },
      }),
    };
    const graph = buildGraph(record)!;
    expect(graph.layers.map((l) => l.map((n) => n.id))).toEqual([
      ['__input__'],
      ['M1', 'M2'],
      ['R3'],
      ['__output__'],
    ]);
    expect(graph.edges.map((e) => `${e.from}>${e.to}:${e.records}`).sort()).toEqual([
      'M1>R3:10',
      'M2>R3:5',
      'R3>__output__:3',
      '__input__>M1:100',
      '__input__>M2:50',
    ]);
    // Statistics come from the summary by short id; the summary's worker count wins.
    expect(graph.nodes.find((n) => n.id === 'M2')?.workerCount).toBe(2);
  });

  it('draws no graph without stages, and none from an unreadable summary', () => {
    expect(buildGraph({ taskSummary: summaryText({ Inputs: { t: [1, 1] } }) })).toBeNull();
    expect(buildGraph({ taskSummary: '{not json' })).toBeNull();
    expect(buildGraph({})).toBeNull();
  });

  it('falls back to the summary when the detail document holds no graph', () => {
    const graph = buildGraph({ taskSummary: summaryText(summary), taskDetailJson: '{"other":{}}' })!;
    expect(graph.layers).toHaveLength(4);
  });
});

describe('read and write totals', () => {
  it('sums the input tables, else the stages', () => {
    const s = readSummary({
      Stages: {
        M1_Stg1: { InputRecordCounts: { t: 7 }, OutputRecordCounts: { R2: 7 }, WriterBytes: { t: 10 } },
      },
      Inputs: { a: [3, 100], b: [4, 0] },
    })!;
    expect(readWrite(s)).toEqual({
      inputRecords: 7,
      outputRecords: 7,
      writerBytes: 10,
      inputTables: [
        { name: 'a', records: 3, bytes: 100 },
        { name: 'b', records: 4, bytes: 0 },
      ],
    });
  });
});
