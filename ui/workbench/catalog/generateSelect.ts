import { translate } from '../../i18n';
import type { CatalogNode } from '../state/catalogStore';

/** The first `table` node of that name anywhere in the tree. */
export function findTableNode(tree: CatalogNode | null | undefined, tableName: string): CatalogNode | null {
  if (!tree) return null;
  if (tree.type === 'table' && tree.name === tableName) return tree;
  for (const child of tree.children ?? []) {
    const found = findTableNode(child, tableName);
    if (found) return found;
  }
  return null;
}

export function qualifiedTableName(project: string, tableName: string, schema?: string): string {
  return schema ? `${project}.${schema}.${tableName}` : `${project}.${tableName}`;
}

/** The SELECT of a table's loaded columns, or of `*` while they are not loaded. */
export function selectStatement(columns: readonly string[], qualified: string): string {
  const list = columns.length > 0 ? columns.join(',\n       ') : '*';
  return `SELECT ${list}\nFROM ${qualified}\nLIMIT 100;`;
}

export interface GeneratedSelect {
  qualified: string;
  statement: string;
}

export function generateSelect(
  tree: CatalogNode | null | undefined,
  tableName: string,
  project: string,
  schema?: string,
): GeneratedSelect {
  const table = findTableNode(tree, tableName);
  const columns = (table?.children ?? []).filter((c) => c.type === 'column').map((c) => c.name);
  const qualified = qualifiedTableName(project, tableName, schema);
  return { qualified, statement: selectStatement(columns, qualified) };
}

/** A new file's content, or what an untouched file's content becomes. */
export function freshFileContent({ qualified, statement }: GeneratedSelect): string {
  return `-- ${translate('catalogToasts.selectComment', { name: qualified })}\n\n${statement}\n`;
}

/** Whether a file still holds nothing the user wrote: empty, or the two-line starter. */
export function isUntouchedContent(content: string): boolean {
  const trimmed = content.trim();
  return trimmed === '' || trimmed === '-- \n\nSELECT 1;';
}

/** The content of the active file after the statement is put into it. */
export function insertIntoContent(content: string, generated: GeneratedSelect): string {
  if (isUntouchedContent(content)) return freshFileContent(generated);
  return `${content}\n\n${generated.statement}\n`;
}
