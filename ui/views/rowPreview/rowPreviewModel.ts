import {
  blobInfoFromRow,
  declaredMimeType,
  decodeBinaryText,
  detectFileType,
  estimateBinarySize,
  exceedsPreviewLimit,
  previewKindOf,
  type PreviewKind,
} from '../binary/binaryData';
import { translate } from '../../i18n';

/** A result column as the row preview receives it. */
export interface RowColumn {
  name: string;
  type?: string;
  vexaType?: string;
  comment?: string;
}

export type MediaKind = 'image' | 'video' | 'audio' | 'pdf' | 'text' | 'unsupported';

export type ColumnCategory =
  'null' | `blob-${MediaKind}` | `binary-${MediaKind}` | 'json' | 'number' | 'text';

function typeOf(column: RowColumn): string[] {
  return [column.type, column.vexaType].filter((t): t is string => !!t).map((t) => t.toUpperCase());
}

export function isBlobColumn(column: RowColumn): boolean {
  return typeOf(column).includes('BLOB');
}

export function isBinaryColumn(column: RowColumn): boolean {
  return typeOf(column).includes('BINARY');
}

/** BLOB and BINARY columns: the ones whose values are files. */
export function isMediaColumn(column: RowColumn): boolean {
  return isBlobColumn(column) || isBinaryColumn(column);
}

const NUMERIC_TYPES = new Set(['BIGINT', 'INT', 'DOUBLE', 'FLOAT']);

function mediaKindOf(kind: PreviewKind): MediaKind {
  return kind === 'hex' ? 'unsupported' : kind;
}

const FORMAT_KIND: Record<string, MediaKind> = {
  png: 'image',
  jpeg: 'image',
  gif: 'image',
  webp: 'image',
  bmp: 'image',
  mp4: 'video',
  webm: 'video',
  mp3: 'audio',
  wav: 'audio',
  ogg: 'audio',
  flac: 'audio',
  pdf: 'pdf',
  json: 'text',
  xml: 'text',
};

/** A text that parses as a JSON object or array (not a bare scalar). */
export function isJsonText(value: string): boolean {
  const trimmed = value.trim();
  if (trimmed.length <= 1 || (trimmed[0] !== '{' && trimmed[0] !== '[')) return false;
  try {
    const parsed: unknown = JSON.parse(trimmed);
    return typeof parsed === 'object' && parsed !== null;
  } catch {
    return false;
  }
}

/** How a column's value in this row is rendered. */
export function columnCategory(column: RowColumn, row: Record<string, unknown>): ColumnCategory {
  const value = row[column.name];
  if (value === null || value === undefined) return 'null';
  if (isBlobColumn(column)) {
    const info = blobInfoFromRow(String(value), row);
    const declared = declaredMimeType(info.mimeType, info.fileName);
    if (!declared) return 'blob-unsupported';
    return `blob-${mediaKindOf(previewKindOf('auto', declared))}`;
  }
  if (isBinaryColumn(column) && typeof value === 'string') {
    if (exceedsPreviewLimit(estimateBinarySize(value))) return 'binary-unsupported';
    try {
      const detected = detectFileType(decodeBinaryText(value));
      return `binary-${FORMAT_KIND[detected.format] ?? 'unsupported'}`;
    } catch {
      return 'binary-unsupported';
    }
  }
  if (typeof value === 'string' && isJsonText(value)) return 'json';
  if (typeof value === 'number' || typeOf(column).some((t) => NUMERIC_TYPES.has(t))) return 'number';
  return 'text';
}

// ---------------------------------------------------------------------------------------------
// Image pairs

export interface ImagePair {
  original: string;
  watermarked: string;
}

const IMAGE_NAME_WORDS = ['图片', 'image', 'photo', 'pic', 'img', '截图', 'screenshot'];
const WATERMARK_WORDS = ['水印', 'watermark', '加水印', 'watermarked', 'wm'];
const ORIGINAL_WORDS = ['原图', 'original', '图片', 'image', 'photo', 'pic'];

function containsAny(name: string, words: readonly string[]): boolean {
  const lower = name.toLowerCase();
  return words.some((w) => lower.includes(w));
}

/** X'…' (upper-case X) or bare hex of even length whose bytes open like an image. */
function binaryLooksLikeImage(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  const trimmed = value.trim();
  const wrapped = /^X'([0-9A-Fa-f\s]*)'$/.exec(trimmed);
  const hex = (wrapped ? wrapped[1]! : trimmed).replace(/\s+/g, '');
  if (!/^[0-9A-Fa-f]*$/.test(hex) || hex.length % 2 !== 0 || hex.length === 0) return false;
  const head = hex.slice(0, 24).toUpperCase();
  return (
    head.startsWith('8950') ||
    head.startsWith('FFD8') ||
    head.startsWith('474946') ||
    head.slice(16, 24) === '57454250' ||
    head.startsWith('424D')
  );
}

function looksLikeImage(column: RowColumn, row: Record<string, unknown>): boolean {
  const value = row[column.name];
  if (isBinaryColumn(column) && binaryLooksLikeImage(value)) return true;
  if (isBlobColumn(column) && value !== null && value !== undefined) {
    const info = blobInfoFromRow(String(value), row);
    if (declaredMimeType(info.mimeType, info.fileName)?.startsWith('image/')) return true;
  }
  return containsAny(column.name, IMAGE_NAME_WORDS);
}

/** Pairs of image columns that look like an original and its watermarked copy. */
export function findImagePairs(columns: readonly RowColumn[], row: Record<string, unknown>): ImagePair[] {
  const candidates = columns.filter((c) => isMediaColumn(c) && looksLikeImage(c, row)).map((c) => c.name);
  const paired = new Set<string>();
  const pairs: ImagePair[] = [];
  const nearest = (from: number, words: readonly string[]): number => {
    let best = -1;
    for (let i = 0; i < candidates.length; i += 1) {
      const name = candidates[i]!;
      if (i === from || paired.has(name) || !containsAny(name, words)) continue;
      // Strictly nearer only, so a tie keeps the earlier candidate.
      if (best < 0 || Math.abs(i - from) < Math.abs(best - from)) best = i;
    }
    return best;
  };
  candidates.forEach((name, index) => {
    if (paired.has(name)) return;
    if (containsAny(name, WATERMARK_WORDS)) {
      const partner = nearest(index, ORIGINAL_WORDS);
      if (partner < 0) return;
      pairs.push({ original: candidates[partner]!, watermarked: name });
    } else if (containsAny(name, ORIGINAL_WORDS)) {
      const partner = nearest(index, WATERMARK_WORDS);
      if (partner < 0) return;
      pairs.push({ original: name, watermarked: candidates[partner]! });
    } else {
      return;
    }
    paired.add(pairs[pairs.length - 1]!.original);
    paired.add(pairs[pairs.length - 1]!.watermarked);
  });
  return pairs;
}

export function pairKey(pair: ImagePair): string {
  return `${pair.original}::${pair.watermarked}`;
}

export type CardEntry = { kind: 'single'; column: RowColumn } | { kind: 'pair'; pair: ImagePair };

/** The strip in column order: a pair sits where its original column is; its other column is skipped. */
export function layoutCards(columns: readonly RowColumn[], pairs: readonly ImagePair[]): CardEntry[] {
  const byOriginal = new Map(pairs.map((p) => [p.original, p]));
  const watermarked = new Set(pairs.map((p) => p.watermarked));
  const cards: CardEntry[] = [];
  for (const column of columns) {
    const pair = byOriginal.get(column.name);
    if (pair) cards.push({ kind: 'pair', pair });
    else if (!watermarked.has(column.name)) cards.push({ kind: 'single', column });
  }
  return cards;
}

// ---------------------------------------------------------------------------------------------
// Texts and sizes

function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : text;
}

export function valueAsText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** The header title: the first column's value (cut to 30 characters) and the row number. */
export function rowPreviewTitle(
  columns: readonly RowColumn[],
  row: Record<string, unknown>,
  rowIndex: number,
) {
  const first = columns[0];
  const value = first ? valueAsText(row[first.name]) : '';
  const n = rowIndex + 1;
  return value ? `${cut(value, 30)} · Row ${n}` : translate('preview.rowTitle', { n });
}

export function shortSql(sql: string): string {
  return cut(sql, 40);
}

/** Card widths in pixels by what the card renders. */
export function cardWidth(kind: PreviewKind | null, category: ColumnCategory): { min: number; max: number } {
  switch (kind) {
    case 'image':
      return { min: 320, max: 360 };
    case 'video':
      return { min: 400, max: 480 };
    case 'audio':
      return { min: 280, max: 400 };
    case 'pdf':
      return { min: 480, max: 560 };
    case 'text':
      return { min: 260, max: 360 };
    case 'hex':
      return { min: 320, max: 360 };
    default:
      if (category === 'json') return { min: 240, max: 360 };
      if (category === 'text' || category === 'number') return { min: 160, max: 240 };
      return { min: 160, max: 360 };
  }
}

/** Integers in the locale's grouping, other numbers with at most two decimals. */
export function formatNumberValue(value: unknown, locale: string): string {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return valueAsText(value);
  return n.toLocaleString(locale, { maximumFractionDigits: 2 });
}
