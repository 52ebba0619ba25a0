import type { Pipeline, TableColumn } from './types';
import { isOperatorData } from './types';

/** Why a new target column's name cannot be used, as a catalogue key with its values. */
export interface NameProblem {
  key: 'nameEmpty' | 'nameInvalid' | 'nameTooLong' | 'nameIsPartition' | 'nameNotWritable' | 'nameTaken';
  values?: Record<string, string>;
}

/** What a valid name will do: add a column, or write into one the table has already. */
export type NameOutcome = { ok: true; existing: TableColumn | null } | { ok: false; problem: NameProblem };

// The warehouse's own rule for column names: letters, digits and underscores, not starting
// with a digit, at most 128 characters.
const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
export const MAX_COLUMN_NAME = 128;

/**
 * Checks the name given to a new target column against the table and the other target columns
 * of the pipeline (names compare without regard to case, as the warehouse does).
 */
export function checkNewColumnName(
  name: string,
  nodeId: string,
  columns: TableColumn[],
  pipeline: Pipeline,
): NameOutcome {
  if (!name) return { ok: false, problem: { key: 'nameEmpty' } };
  if (name.length > MAX_COLUMN_NAME)
    return { ok: false, problem: { key: 'nameTooLong', values: { max: String(MAX_COLUMN_NAME) } } };
  if (!NAME.test(name)) return { ok: false, problem: { key: 'nameInvalid' } };
  const lower = name.toLowerCase();
  const existing = columns.find((c) => c.name.toLowerCase() === lower) ?? null;
  if (existing?.isPartition)
    return { ok: false, problem: { key: 'nameIsPartition', values: { name: existing.name } } };
  if (existing && existing.normalizedType !== 'binary' && existing.normalizedType !== 'string')
    return {
      ok: false,
      problem: { key: 'nameNotWritable', values: { name: existing.name, type: existing.type } },
    };
  const clash = pipeline.nodes.some(
    (n) =>
      n.id !== nodeId &&
      !isOperatorData(n.data) &&
      n.data.isNew === true &&
      n.data.columnName.toLowerCase() === lower,
  );
  if (clash) return { ok: false, problem: { key: 'nameTaken', values: { name } } };
  return { ok: true, existing };
}

/** The first new target column of the pipeline whose name cannot be used, with its problem. */
export function firstNameProblem(pipeline: Pipeline, columns: TableColumn[]): NameProblem | null {
  for (const n of pipeline.nodes) {
    if (isOperatorData(n.data) || !n.data.isNew) continue;
    const outcome = checkNewColumnName(n.data.columnName, n.id, columns, pipeline);
    if (!outcome.ok) return outcome.problem;
  }
  return null;
}
