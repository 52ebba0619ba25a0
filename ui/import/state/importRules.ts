/** The rules of the import forms that do not depend on the page: names, types, sizes, DDL. */

export const TABLE_NAME_PATTERN = /^[a-zA-Z_][a-zA-Z0-9_]{0,127}$/;

/** One byte short of 100 MiB is still accepted; a blob file must be at most this large. */
export const BLOB_FILE_LIMIT = 104857600;

export type ImportFileType = 'csv' | 'excel' | 'parquet';
export type ImportMode = 'new_table' | 'existing_table';
export type FieldState = 'pending' | 'valid' | 'invalid';

/** The file type by the lower-cased name; anything else is the error "Unsupported file format". */
export function fileTypeOf(name: string): ImportFileType {
  const lower = name.toLowerCase();
  if (lower.endsWith('.csv')) return 'csv';
  if (lower.endsWith('.xlsx') || lower.endsWith('.xls')) return 'excel';
  if (lower.endsWith('.parquet')) return 'parquet';
  throw new Error('Unsupported file format');
}

/**
 * The name that is checked and the name that is submitted: trimmed once, here, so both always
 * agree (a name typed with a trailing blank is checked and created as the same table).
 */
export function normaliseTableName(typed: string): string {
  return typed.trim();
}

/** Whether the typed name is one the check should ask the backend about. */
export function checkableName(typed: string): boolean {
  const name = normaliseTableName(typed);
  return name !== '' && TABLE_NAME_PATTERN.test(name);
}

export function tableFieldState(
  mode: ImportMode,
  tableExists: boolean | null,
  checking: boolean,
): FieldState {
  if (checking || tableExists === null) return 'pending';
  return (mode === 'new_table') !== tableExists ? 'valid' : 'invalid';
}

/** Whether a known existence contradicts the mode (and so blocks the submit). */
export function existenceContradicts(mode: ImportMode, tableExists: boolean | null): boolean {
  if (tableExists === null) return false;
  return mode === 'new_table' ? tableExists : !tableExists;
}

export function sizeInMB(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

/** 0 → "0 B"; otherwise at most two decimals, trailing zeros dropped, over B, KB, MB, GB. */
export function formatBlobSize(bytes: number): string {
  if (bytes === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  const index = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = Number((bytes / Math.pow(1024, index)).toFixed(2));
  return `${value} ${units[index]}`;
}

export interface BlobFieldConfig {
  enableFileName: boolean;
  fileNameField: string;
  enableMimeType: boolean;
  mimeTypeField: string;
  enableFileSize: boolean;
  fileSizeField: string;
  contentField: string;
  enablePrimaryKey: boolean;
  primaryKeyFields: string[];
}

export const DEFAULT_BLOB_FIELDS: BlobFieldConfig = {
  enableFileName: true,
  fileNameField: 'file_name',
  enableMimeType: true,
  mimeTypeField: 'mime_type',
  enableFileSize: true,
  fileSizeField: 'file_size',
  contentField: 'content',
  enablePrimaryKey: false,
  primaryKeyFields: [],
};

export function buildBlobTableDdl(tableName: string, config: BlobFieldConfig): string {
  const keyOn = config.enablePrimaryKey && config.primaryKeyFields.length > 0;
  const notNull = (field: string) =>
    config.enablePrimaryKey && config.primaryKeyFields.includes(field) ? ' NOT NULL' : '';
  const lines: string[] = [];
  if (config.enableFileName)
    lines.push(`${config.fileNameField} STRING${notNull(config.fileNameField)} COMMENT '原始文件名'`);
  if (config.enableMimeType)
    lines.push(`${config.mimeTypeField} STRING${notNull(config.mimeTypeField)} COMMENT 'MIME 类型'`);
  if (config.enableFileSize)
    lines.push(`${config.fileSizeField} BIGINT${notNull(config.fileSizeField)} COMMENT '文件大小(字节)'`);
  lines.push(`${config.contentField} BLOB COMMENT '文件内容'`);
  if (keyOn) lines.push(`PRIMARY KEY (${config.primaryKeyFields.join(', ')})`);
  return (
    `CREATE TABLE ${tableName} (\n` +
    lines.map((l) => `  ${l}`).join(',\n') +
    `\n)\ntblproperties('transactional'='true', 'table.format.version'='2');`
  );
}

/** Turning a row off also takes its field out of the key. */
export function toggleBlobField(
  config: BlobFieldConfig,
  row: 'enableFileName' | 'enableMimeType' | 'enableFileSize',
  on: boolean,
): BlobFieldConfig {
  const field = {
    enableFileName: config.fileNameField,
    enableMimeType: config.mimeTypeField,
    enableFileSize: config.fileSizeField,
  }[row];
  return {
    ...config,
    [row]: on,
    primaryKeyFields: on ? config.primaryKeyFields : config.primaryKeyFields.filter((f) => f !== field),
  };
}

export function togglePrimaryKey(config: BlobFieldConfig, on: boolean): BlobFieldConfig {
  return {
    ...config,
    enablePrimaryKey: on,
    primaryKeyFields: on && config.enableFileName ? [config.fileNameField] : [],
  };
}

export interface TableColumn {
  name: string;
  type: string;
  comment?: string;
  isPartition?: boolean;
}

export interface ColumnClasses {
  content: TableColumn[];
  text: TableColumn[];
  size: TableColumn[];
}

export function classifyColumns(columns: readonly TableColumn[]): ColumnClasses {
  const out: ColumnClasses = { content: [], text: [], size: [] };
  for (const c of columns) {
    if (c.isPartition) continue;
    const type = c.type.toUpperCase();
    if (type === 'BLOB' || type === 'BINARY') out.content.push(c);
    else if (type === 'STRING' || type === 'VARCHAR' || type.startsWith('CHAR')) out.text.push(c);
    else if (type === 'BIGINT' || type === 'INT' || type === 'INTEGER') out.size.push(c);
  }
  return out;
}

export type LogLineKind = 'error' | 'warn' | 'success' | 'plain';

/** The failure words win over the warning word, which wins over the success words. */
export function logLineKind(line: string): LogLineKind {
  const lower = line.toLowerCase();
  if (lower.includes('error') || lower.includes('fail') || lower.includes('exception')) return 'error';
  if (lower.includes('warn')) return 'warn';
  if (lower.includes('success') || lower.includes('complet') || lower.includes('done')) return 'success';
  return 'plain';
}

/** The catalogue key of each task state's text; other states are shown as they are. */
export const TASK_STATUS_KEY: Record<string, string> = {
  pending: 'statusPending',
  uploading: 'statusUploading',
  parsing: 'statusParsing',
  preview_ready: 'statusPreviewReady',
  importing: 'statusImporting',
  running: 'statusRunning',
  completed: 'statusCompleted',
  failed: 'statusFailed',
  cancelled: 'statusCancelled',
};

export const DDL_STAGES: ReadonlyArray<readonly [number, string]> = [
  [10, 'stage10'],
  [30, 'stage30'],
  [50, 'stage50'],
  [70, 'stage70'],
  [90, 'stage90'],
  [100, 'stage100'],
];

/**
 * Every file below a dropped folder entry. Chromium hands out at most 100 entries per
 * readEntries call, so the reader is called until it answers an empty batch.
 */
export async function readAllEntries(reader: {
  readEntries: (ok: (e: FileSystemEntry[]) => void, err?: (e: unknown) => void) => void;
}): Promise<FileSystemEntry[]> {
  const all: FileSystemEntry[] = [];
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((resolve, reject) =>
      reader.readEntries(resolve, reject),
    );
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}
