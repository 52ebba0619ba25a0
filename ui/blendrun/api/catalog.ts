import { getApiClient } from '../../api';
import { buildQuery } from '../../api/http';

/** A schema as the chooser lists it. */
export interface SchemaEntry {
  name: string;
  comment?: string;
}

/** Whether the project is organised in schemas (a failed check counts as no). */
export async function checkSchemaModel(connectionId: string, project: string): Promise<boolean> {
  const answer = await getApiClient().get<{ enabled?: unknown }>(
    `/api/v1/catalog/check-schema-model${buildQuery({ connectionId, project })}`,
  );
  return answer.success && answer.data?.enabled === true;
}

/** The project's schemas; the answer lists names or records with a name and a comment. */
export async function listSchemas(connectionId: string, project: string): Promise<SchemaEntry[]> {
  const answer = await getApiClient().get<unknown[]>(
    `/api/v1/catalog/schemas${buildQuery({ connectionId, project })}`,
  );
  const list = Array.isArray(answer.data) ? answer.data : [];
  return list.flatMap((s): SchemaEntry[] => {
    if (typeof s === 'string') return [{ name: s }];
    if (s && typeof s === 'object' && typeof (s as SchemaEntry).name === 'string') {
      const r = s as SchemaEntry;
      return [{ name: r.name, ...(typeof r.comment === 'string' ? { comment: r.comment } : {}) }];
    }
    return [];
  });
}

/** A table of the chooser, read from the fields either form of the table list uses. */
export interface TableEntry {
  name: string;
  comment: string;
  rowCount: number | null;
}

interface RawTable {
  name?: unknown;
  tableName?: unknown;
  comment?: unknown;
  tableComment?: unknown;
  recordNum?: unknown;
  rowCount?: unknown;
  metadata?: { comment?: unknown };
}

const text = (...xs: unknown[]) => (xs.find((x) => typeof x === 'string' && x !== '') as string) ?? '';

export function toTableEntries(page: { tables?: RawTable[] } | RawTable[] | null | undefined): TableEntry[] {
  const list = Array.isArray(page) ? page : (page?.tables ?? []);
  return list
    .map((x) => {
      const count = [x.recordNum, x.rowCount].find((n) => typeof n === 'number' && Number.isFinite(n));
      return {
        name: text(x.name, x.tableName),
        comment: text(x.comment, x.tableComment, x.metadata?.comment),
        rowCount: typeof count === 'number' ? count : null,
      };
    })
    .filter((x) => x.name !== '');
}
