import { describe, expect, it } from 'vitest';
import type { ColumnType, Pipeline, PipelineNode } from './types';
import { mismatchReason, validateConnection, WIRING_REASONS } from './wiring';

const col = (id: string, columnType: ColumnType, isPartition = false): PipelineNode => ({
  id,
  type: 'column',
  position: { x: 0, y: 0 },
  data: { columnName: id, columnType, isPartition },
});
const op = (id: string, input = 'binary', output = 'binary'): PipelineNode => ({
  id,
  type: 'operator',
  position: { x: 0, y: 0 },
  data: {
    operator: { id, primary_input: { column_type: input }, primary_output: { column_type: output } },
    params: {},
  },
});

const base: Pipeline = {
  nodes: [
    col('blob', 'blob'),
    col('str', 'string'),
    col('num', 'other'),
    col('part', 'binary', true),
    op('a'),
    op('b'),
    col('out', 'binary'),
  ],
  edges: [],
};

const withNew: Pipeline = {
  nodes: [
    ...base.nodes,
    op('text', 'binary', 'string'),
    {
      id: 'fresh',
      type: 'column',
      position: { x: 0, y: 0 },
      data: { columnName: 'words', columnType: 'binary', isPartition: false, isNew: true },
    },
  ],
  edges: [],
};

describe('validateConnection', () => {
  it.each([
    ['blob into a binary input', base, 'blob', 'a', null],
    ['string into a binary input', base, 'str', 'a', mismatchReason('string', 'binary')],
    ['other column', base, 'num', 'a', WIRING_REASONS.other],
    ['missing node', base, 'nope', 'a', WIRING_REASONS.missing],
    ['self', base, 'a', 'a', WIRING_REASONS.self],
    ['column to column', base, 'blob', 'out', WIRING_REASONS.columns],
    ['partition target', base, 'a', 'part', WIRING_REASONS.partition],
    [
      'second input',
      { ...base, edges: [{ id: 'e', source: 'blob', target: 'a' }] },
      'part',
      'a',
      WIRING_REASONS.operatorInput,
    ],
    ['loop', { ...base, edges: [{ id: 'e', source: 'a', target: 'b' }] }, 'b', 'a', WIRING_REASONS.loop],
    // A new column takes whatever type is written into it; a known column of another type does not.
    ['text into a new column', withNew, 'text', 'fresh', null],
    ['text into a binary column', withNew, 'text', 'out', mismatchReason('string', 'binary')],
  ])('%s', (_what, pipeline, source, target, expected) => {
    expect(validateConnection(pipeline, source, target)).toBe(expected);
  });
});
