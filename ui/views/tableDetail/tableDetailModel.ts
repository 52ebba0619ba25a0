import { translate } from '../../i18n';
import { displayServerText } from '../../i18n/serverTexts';

/** What the table detail view keeps per table in the tab store while its tab is open. */
export type SubTab = 'schema' | 'ddl' | 'preview' | 'acl';
export type CachedSection = 'schema' | 'ddl' | 'acl';

export interface TableInfo {
  name: string;
  tableType?: string;
  owner?: string;
  recordNum?: number;
  size?: number;
  lifecycle?: number;
  createdTime?: string;
  lastModifiedTime?: string;
  comment?: string;
}

export interface ColumnEntry {
  name: string;
  type: string;
  comment?: string;
  isPartition?: boolean;
}

export interface AclEntry {
  principal: string;
  type: string;
  permissions: string[];
}

export interface AclAnswer {
  entries?: AclEntry[];
}

export interface PreviewAnswer {
  columns: { name: string; type: string }[];
  rows: Record<string, unknown>[];
  rowCount: number;
}

export interface TableDetailState {
  schema: { metadata: TableInfo | null; columns: ColumnEntry[]; loaded: boolean; error: string | null };
  ddl: { content: string; loaded: boolean; error: string | null };
  acl: { data: AclAnswer | null; loaded: boolean; error: string | null };
  activeSubTab: SubTab;
}

export function initialTableDetailState(): TableDetailState {
  return {
    schema: { metadata: null, columns: [], loaded: false, error: null },
    ddl: { content: '', loaded: false, error: null },
    acl: { data: null, loaded: false, error: null },
    activeSubTab: 'schema',
  };
}

/** The store keeps caches as plain records; anything missing reads as its initial value. */
export function asTableDetailState(cache: Record<string, unknown> | undefined): TableDetailState {
  const initial = initialTableDetailState();
  if (!cache) return initial;
  return { ...initial, ...(cache as Partial<TableDetailState>) };
}

/** Worded when a section finds itself without a connection, in the language then in use. */
export function notConnectedText(): string {
  return translate('tableDetailTexts.notConnected');
}

export function errorMessage(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message ? displayServerText(message) : translate('tableDetailTexts.loadFailed');
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Local YYYY-MM-DD HH:mm:ss; "-" when empty; a text that is no date stays as it is. */
export function formatDateTime(value: string | null | undefined): string {
  if (value === null || value === undefined || value.trim() === '') return '-';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

export function lifecycleText(days: number | null | undefined): string {
  return typeof days === 'number' && days > 0 ? translate('tableDetailTexts.lifecycleDays', { days }) : '-';
}

/** A preview cell's text; null and missing values are shown apart. */
export function cellText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}
