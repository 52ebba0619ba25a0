import { describe, expect, it } from 'vitest';
import type { ColumnType, Pipeline, PipelineNode } from './types';
import { translateIn } from '../../i18n';
import { mismatchReason, validateConnection, wiringMessage, type WiringRefusal } from './wiring';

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
    ['other column', base, 'num', 'a', { reason: 'other' }],
    ['missing node', base, 'nope', 'a', { reason: 'missing' }],
    ['self', base, 'a', 'a', { reason: 'self' }],
    ['column to column', base, 'blob', 'out', { reason: 'columns' }],
    ['partition target', base, 'a', 'part', { reason: 'partition' }],
    [
      'second input',
      { ...base, edges: [{ id: 'e', source: 'blob', target: 'a' }] },
      'part',
      'a',
      { reason: 'operatorInput' },
    ],
    ['loop', { ...base, edges: [{ id: 'e', source: 'a', target: 'b' }] }, 'b', 'a', { reason: 'loop' }],
    // A new column takes whatever type is written into it; a known column of another type does not.
    ['text into a new column', withNew, 'text', 'fresh', null],
    ['text into a binary column', withNew, 'text', 'out', mismatchReason('string', 'binary')],
  ])('%s', (_what, pipeline, source, target, expected) => {
    expect(validateConnection(pipeline, source, target)).toEqual(expected);
  });
});

describe('wiringMessage', () => {
  const cases: [string, WiringRefusal, string, string][] = [
    ['fixed reason', { reason: 'loop' }, '连线会形成环路', 'The connection would make a loop'],
    [
      'type mismatch with both types',
      mismatchReason('string', 'binary'),
      '类型不匹配：输出 string，输入期望 binary',
      'Type mismatch: the output is string, the input expects binary',
    ],
  ];
  it.each(cases)('%s is worded in either language', (_what, refusal, zh, en) => {
    expect(translateIn('zh-CN', `blendrunWiring.${refusal.reason}`, { ...refusal })).toBe(zh);
    expect(translateIn('en-US', `blendrunWiring.${refusal.reason}`, { ...refusal })).toBe(en);
    expect([zh, en]).toContain(wiringMessage(refusal));
  });
});
