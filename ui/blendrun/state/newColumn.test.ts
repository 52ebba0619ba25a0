import { describe, expect, it } from 'vitest';
import { checkNewColumnName, firstNameProblem } from './newColumn';
import type { Pipeline, TableColumn } from './types';

const columns: TableColumn[] = [
  { name: 'content', type: 'BINARY', normalizedType: 'binary', isPartition: false },
  { name: 'caption', type: 'STRING', normalizedType: 'string', isPartition: false },
  { name: 'id', type: 'BIGINT', normalizedType: 'other', isPartition: false },
  { name: 'ds', type: 'STRING', normalizedType: 'string', isPartition: true },
];

const newColumn = (id: string, name: string) => ({
  id,
  type: 'column' as const,
  position: { x: 0, y: 0 },
  data: { columnName: name, columnType: 'binary' as const, isPartition: false, isNew: true },
});
const pipeline: Pipeline = { nodes: [newColumn('column-a', 'thumb'), newColumn('column-b', '')], edges: [] };

describe('checkNewColumnName', () => {
  it.each([
    ['', 'nameEmpty'],
    ['9lives', 'nameInvalid'],
    ['has space', 'nameInvalid'],
    ['缩略图', 'nameInvalid'],
    ['a'.repeat(129), 'nameTooLong'],
    ['DS', 'nameIsPartition'],
    ['id', 'nameNotWritable'],
    ['Thumb', 'nameTaken'],
  ])('refuses %j (%s)', (name, key) => {
    const outcome = checkNewColumnName(name, 'column-b', columns, pipeline);
    expect(outcome.ok ? null : outcome.problem.key).toBe(key);
  });

  it('takes a fresh name as a new column and an existing writable one as that column', () => {
    expect(checkNewColumnName('_thumb_64', 'column-b', columns, pipeline)).toEqual({
      ok: true,
      existing: null,
    });
    expect(checkNewColumnName('CAPTION', 'column-b', columns, pipeline)).toEqual({
      ok: true,
      existing: columns[1],
    });
    // Its own name is no clash.
    expect(checkNewColumnName('thumb', 'column-a', columns, pipeline).ok).toBe(true);
  });

  it('finds the first unusable name of the pipeline', () => {
    expect(firstNameProblem(pipeline, columns)?.key).toBe('nameEmpty');
    expect(firstNameProblem({ nodes: pipeline.nodes.slice(0, 1), edges: [] }, columns)).toBeNull();
  });
});
