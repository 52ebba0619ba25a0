/**
 * Binary values arrive as text (X'…' hex, bare hex, quoted-printable or backslash-x escapes);
 * blobs arrive as references whose type and size sit in sibling columns. Everything here is pure
 * so the grid cells, the row preview and the preview tabs agree on what a value is.
 */

import { translate } from '../../i18n';

/** Values above this are never loaded for preview, only downloaded. */
export const PREVIEW_SIZE_LIMIT = 50 * 1024 * 1024;

export type PreviewMode = 'auto' | 'image' | 'video' | 'audio' | 'pdf' | 'text' | 'hex';
export type PreviewKind = 'image' | 'video' | 'audio' | 'pdf' | 'text' | 'hex';

export const PREVIEW_MODES: readonly PreviewMode[] = [
  'auto',
  'image',
  'video',
  'audio',
  'pdf',
  'text',
  'hex',
];

/** A mode's name in the language in use. */
export function previewModeLabel(mode: PreviewMode): string {
  return translate(`binaryView.mode_${mode}`);
}

/** The binary cell's menu: the first six modes, each with what it is for. */
export const BINARY_CELL_MODES: readonly PreviewMode[] = ['auto', 'image', 'audio', 'video', 'text', 'pdf'];

export function binaryCellModeDescription(mode: PreviewMode): string {
  return translate(`binaryView.modeDesc_${mode}`);
}

export interface MimeChoice {
  mime: string;
  /** A format's own name, the same in every language, unless `labelKey` names a catalogue text. */
  label: string;
  labelKey?: string;
}

export function mimeChoiceLabel(choice: MimeChoice): string {
  return choice.labelKey ? translate(choice.labelKey) : choice.label;
}

/** The MIME types each explicit mode offers; the first is the mode's default. */
export const MIME_CHOICES: Record<PreviewMode, readonly MimeChoice[]> = {
  auto: [],
  hex: [],
  image: [
    { mime: 'image/jpeg', label: 'JPEG' },
    { mime: 'image/png', label: 'PNG' },
    { mime: 'image/gif', label: 'GIF' },
    { mime: 'image/webp', label: 'WebP' },
    { mime: 'image/bmp', label: 'BMP' },
    { mime: 'image/tiff', label: 'TIFF' },
    { mime: 'image/svg+xml', label: 'SVG' },
  ],
  audio: [
    { mime: 'audio/mpeg', label: 'MP3' },
    { mime: 'audio/wav', label: 'WAV' },
    { mime: 'audio/ogg', label: 'OGG' },
  ],
  video: [
    { mime: 'video/mp4', label: 'MP4' },
    { mime: 'video/webm', label: 'WebM' },
  ],
  text: [
    { mime: 'text/plain', label: 'Plain text', labelKey: 'binaryView.plainText' },
    { mime: 'application/json', label: 'JSON' },
    { mime: 'application/xml', label: 'XML' },
    { mime: 'text/csv', label: 'CSV' },
    { mime: 'text/markdown', label: 'Markdown' },
  ],
  pdf: [{ mime: 'application/pdf', label: 'PDF' }],
};

export function isPreviewMode(value: unknown): value is PreviewMode {
  return typeof value === 'string' && (PREVIEW_MODES as readonly string[]).includes(value);
}

export function defaultMimeOf(mode: PreviewMode): string | undefined {
  return MIME_CHOICES[mode][0]?.mime;
}

/** The MIME type a mode starts at when chosen: none for auto and hex, which pick no type. */
export function startingMimeOf(mode: PreviewMode): string | undefined {
  return mode === 'auto' || mode === 'hex' ? undefined : defaultMimeOf(mode);
}

export function isMediaKind(kind: PreviewKind): kind is 'image' | 'pdf' | 'audio' | 'video' {
  return kind === 'image' || kind === 'pdf' || kind === 'audio' || kind === 'video';
}

export function mimeBelongsTo(mode: PreviewMode, mime: string | undefined): boolean {
  return !!mime && MIME_CHOICES[mode].some((c) => c.mime === mime);
}

/** What is rendered for a mode and MIME type. */
export function previewKindOf(mode: PreviewMode, mime: string | undefined): PreviewKind {
  if (mode === 'hex') return 'hex';
  if (mode !== 'auto') return mode;
  if (!mime) return 'hex';
  if (mime.startsWith('image/')) return 'image';
  if (mime === 'application/pdf') return 'pdf';
  if (mime.startsWith('text/') || mime === 'application/json' || mime === 'application/xml') return 'text';
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('video/')) return 'video';
  return 'hex';
}

/**
 * The MIME type a view renders with. Auto follows what is known of the value; hex has none; an
 * explicit mode keeps the user's choice only while it belongs to that mode.
 */
export function chooseMime(
  mode: PreviewMode,
  autoMime: string | undefined,
  userChoice: string | undefined,
): string | undefined {
  if (mode === 'auto') return autoMime;
  if (mode === 'hex') return undefined;
  return mimeBelongsTo(mode, userChoice) ? userChoice : defaultMimeOf(mode);
}

// ---------------------------------------------------------------------------------------------
// Decoding

const QP_ESCAPE = /=[0-9A-Fa-f]{2}/;
const BACKSLASH_ESCAPE = /\\x[0-9A-Fa-f]{2}/;
const HEX_ONLY = /^[0-9A-Fa-f]*$/;
const X_WRAPPED = /^[xX]'([\s\S]*)'$/;

function hexValue(code: number): number {
  if (code >= 48 && code <= 57) return code - 48;
  if (code >= 65 && code <= 70) return code - 55;
  if (code >= 97 && code <= 102) return code - 87;
  return -1;
}

const utf8 = new TextEncoder();

/**
 * Turns escaped text into bytes: each escape (the marker plus two hex digits) is one byte and
 * every other character is its code. A character beyond one byte is written as its UTF-8 bytes,
 * since cutting its code to eight bits would silently corrupt the value.
 */
function decodeEscaped(text: string, marker: '=' | '\\x'): Uint8Array {
  const out: number[] = [];
  const step = marker.length;
  for (let i = 0; i < text.length;) {
    if (text.startsWith(marker, i) && i + step + 1 < text.length) {
      const hi = hexValue(text.charCodeAt(i + step));
      const lo = hexValue(text.charCodeAt(i + step + 1));
      if (hi >= 0 && lo >= 0) {
        out.push(hi * 16 + lo);
        i += step + 2;
        continue;
      }
    }
    const code = text.codePointAt(i)!;
    const width = code > 0xffff ? 2 : 1;
    if (code < 256) out.push(code);
    else out.push(...utf8.encode(String.fromCodePoint(code)));
    i += width;
  }
  return Uint8Array.from(out);
}

function escapedLength(text: string, marker: '=' | '\\x'): number {
  return decodeEscaped(text, marker).length;
}

function hexToBytes(hex: string): Uint8Array {
  const even = hex.length % 2 === 1 ? `0${hex}` : hex;
  const bytes = new Uint8Array(even.length / 2);
  for (let i = 0; i < bytes.length; i += 1) {
    bytes[i] = hexValue(even.charCodeAt(2 * i)) * 16 + hexValue(even.charCodeAt(2 * i + 1));
  }
  return bytes;
}

/** The hex digits of an X'…' or bare hex value, or null when the text is neither. */
function hexDigitsOf(trimmed: string): string | null {
  const wrapped = X_WRAPPED.exec(trimmed);
  const raw = wrapped ? wrapped[1]! : trimmed;
  const body = /\s/.test(raw) ? raw.replace(/\s+/g, '') : raw;
  return HEX_ONLY.test(body) ? body : null;
}

function isAsciiHexDigit(byte: number): boolean {
  return hexValue(byte) >= 0;
}

/** Whether the bytes, read as text, carry quoted-printable or backslash-x escapes. */
function innerEscapeMarker(length: number, byteAt: (i: number) => number): '=' | '\\x' | null {
  let backslash = false;
  for (let i = 0; i + 2 < length; i += 1) {
    const b = byteAt(i);
    if (b === 0x3d && isAsciiHexDigit(byteAt(i + 1)) && isAsciiHexDigit(byteAt(i + 2))) return '=';
    if (
      !backslash &&
      b === 0x5c &&
      i + 3 < length &&
      byteAt(i + 1) === 0x78 &&
      isAsciiHexDigit(byteAt(i + 2)) &&
      isAsciiHexDigit(byteAt(i + 3))
    ) {
      backslash = true;
    }
  }
  return backslash ? '\\x' : null;
}

/** Reads the bytes of a hex text in place, so sizing a large value allocates nothing. */
function hexByteReader(hex: string): { length: number; byteAt: (i: number) => number } {
  const pad = hex.length % 2;
  const digit = (j: number) => (j < 0 ? 0 : hexValue(hex.charCodeAt(j)));
  return {
    length: (hex.length + pad) / 2,
    byteAt: (i) => digit(2 * i - pad) * 16 + digit(2 * i + 1 - pad),
  };
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/**
 * The text that hex bytes spell, when they spell escaped text. Only bytes that are valid UTF-8
 * count as text: real file contents (a PNG, a WAV) routinely hold "=41"-like byte runs, and
 * re-decoding those as escapes would destroy the file.
 */
function innerEscapedText(bytes: Uint8Array): { text: string; marker: '=' | '\\x' } | null {
  const marker = innerEscapeMarker(bytes.length, (i) => bytes[i]!);
  if (!marker) return null;
  let text: string;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    return null;
  }
  return { text, marker };
}

/** The bytes of a binary value's text, or null for blank text. */
export function decodeBinaryText(text: string | null | undefined): Uint8Array | null {
  if (text === null || text === undefined || text.trim() === '') return null;
  const trimmed = text.trim();
  if (QP_ESCAPE.test(trimmed)) return decodeEscaped(trimmed, '=');
  if (BACKSLASH_ESCAPE.test(trimmed)) return decodeEscaped(trimmed, '\\x');
  const hex = hexDigitsOf(trimmed);
  if (hex !== null) {
    const bytes = hexToBytes(hex);
    const inner = innerEscapedText(bytes);
    return inner ? decodeEscaped(inner.text, inner.marker) : bytes;
  }
  return utf8.encode(text);
}

/** The byte count of a binary value without keeping its bytes; 0 for text of no binary form. */
export function estimateBinarySize(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === '') return 0;
  const trimmed = text.trim();
  if (QP_ESCAPE.test(trimmed)) return escapedLength(trimmed, '=');
  if (BACKSLASH_ESCAPE.test(trimmed)) return escapedLength(trimmed, '\\x');
  const hex = hexDigitsOf(trimmed);
  if (hex === null) return 0;
  const reader = hexByteReader(hex);
  if (!innerEscapeMarker(reader.length, reader.byteAt)) return hex.length / 2;
  const inner = innerEscapedText(hexToBytes(hex));
  return inner ? escapedLength(inner.text, inner.marker) : hex.length / 2;
}

/** Upper-case hex of a value's bytes, without separators. */
export function toHexText(text: string | null | undefined): string {
  const bytes = decodeBinaryText(text) ?? new Uint8Array();
  return bytesToHex(bytes);
}

export function bytesToHex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out.toUpperCase();
}

// ---------------------------------------------------------------------------------------------
// File types

export interface DetectedFileType {
  format: string;
  mimeType: string;
  browserSupported: boolean;
  label: string;
}

export const UNKNOWN_FILE_TYPE: DetectedFileType = {
  format: 'unknown',
  mimeType: 'application/octet-stream',
  browserSupported: false,
  label: 'Unknown',
};

/** A detected type's name in the language in use. */
export function fileTypeLabel(type: DetectedFileType): string {
  return type.format === UNKNOWN_FILE_TYPE.format ? translate('binaryView.unknownType') : type.label;
}

interface Signature extends DetectedFileType {
  bytes: number[];
  offset: number;
}

function sig(
  hex: string,
  offset: number,
  format: string,
  mimeType: string,
  browserSupported: boolean,
  label: string,
): Signature {
  return { bytes: Array.from(hexToBytes(hex)), offset, format, mimeType, browserSupported, label };
}

const SIGNATURE_TABLE: Signature[] = [
  sig('89504E47', 0, 'png', 'image/png', true, 'PNG'),
  sig('FFD8FF', 0, 'jpeg', 'image/jpeg', true, 'JPEG'),
  sig('47494638', 0, 'gif', 'image/gif', true, 'GIF'),
  sig('424D', 0, 'bmp', 'image/bmp', true, 'BMP'),
  sig('49492A00', 0, 'tiff', 'image/tiff', false, 'TIFF (LE)'),
  sig('4D4D002A', 0, 'tiff', 'image/tiff', false, 'TIFF (BE)'),
  sig('52494646', 0, 'webp', 'image/webp', true, 'WebP'),
  sig('25504446', 0, 'pdf', 'application/pdf', true, 'PDF'),
  sig('494433', 0, 'mp3', 'audio/mpeg', true, 'MP3'),
  sig('FFFB', 0, 'mp3', 'audio/mpeg', true, 'MP3'),
  sig('FFF3', 0, 'mp3', 'audio/mpeg', true, 'MP3'),
  sig('52494646', 0, 'wav', 'audio/wav', true, 'WAV'),
  sig('4F676753', 0, 'ogg', 'audio/ogg', true, 'OGG'),
  sig('664C6143', 0, 'flac', 'audio/flac', true, 'FLAC'),
  sig('000001BA', 0, 'mp4', 'video/mp4', true, 'MP4'),
  sig('000001B3', 0, 'mp4', 'video/mp4', true, 'MP4'),
  sig('66747970', 4, 'mp4', 'video/mp4', true, 'MP4 (ISO BMFF)'),
  sig('1A45DFA3', 0, 'webm', 'video/webm', true, 'WebM'),
  sig('504B0304', 0, 'zip', 'application/zip', false, 'ZIP'),
  sig('52617221', 0, 'rar', 'application/vnd.rar', false, 'RAR'),
  sig('377ABCAF271C', 0, '7z', 'application/x-7z-compressed', false, '7Z'),
  sig('7B', 0, 'json', 'application/json', true, 'JSON'),
  sig('3C', 0, 'xml', 'application/xml', true, 'XML'),
];

// Longest first; Array.prototype.sort is stable, so equal lengths keep the table's order.
const SIGNATURES = [...SIGNATURE_TABLE].sort((a, b) => b.bytes.length - a.bytes.length);

function typeOf(s: Signature): DetectedFileType {
  return { format: s.format, mimeType: s.mimeType, browserSupported: s.browserSupported, label: s.label };
}

function asciiAt(bytes: Uint8Array, offset: number, text: string): boolean {
  if (bytes.length < offset + text.length) return false;
  for (let i = 0; i < text.length; i += 1) if (bytes[offset + i] !== text.charCodeAt(i)) return false;
  return true;
}

/** The signature table's entry for a MIME type, for labelling a type that was declared, not sniffed. */
export function fileTypeOfMime(mime: string | undefined): DetectedFileType {
  const found = mime ? SIGNATURE_TABLE.find((s) => s.mimeType === mime) : undefined;
  return found ? typeOf(found) : UNKNOWN_FILE_TYPE;
}

export function detectFileType(bytes: Uint8Array | null | undefined): DetectedFileType {
  if (!bytes || bytes.length === 0) return UNKNOWN_FILE_TYPE;
  if (asciiAt(bytes, 0, 'RIFF') && bytes.length >= 12) {
    if (asciiAt(bytes, 8, 'WEBP')) return typeOf(SIGNATURE_TABLE.find((s) => s.format === 'webp')!);
    if (asciiAt(bytes, 8, 'WAVE')) return typeOf(SIGNATURE_TABLE.find((s) => s.format === 'wav')!);
  }
  for (const s of SIGNATURES) {
    if (bytes.length < s.offset + s.bytes.length) continue;
    if (s.bytes.every((b, i) => bytes[s.offset + i] === b)) return typeOf(s);
  }
  return UNKNOWN_FILE_TYPE;
}

// ---------------------------------------------------------------------------------------------
// Sizes

/** Byte sizes in powers of 1024, one decimal with a trailing ".0" dropped: "1.5 KB", "2 MB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const index = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const value = Math.round((n / 1024 ** index) * 10) / 10;
  return `${String(value).replace(/\.0$/, '')} ${units[index]}`;
}

/** The binary views' size text: bytes as they are, larger sizes with one decimal. */
export function formatByteSize(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  return `${(n / (1024 * 1024 * 1024)).toFixed(1)} GB`;
}

export function exceedsPreviewLimit(size: number | undefined): boolean {
  return typeof size === 'number' && size > PREVIEW_SIZE_LIMIT;
}

// ---------------------------------------------------------------------------------------------
// Hex dump

function hexByte(b: number): string {
  return b.toString(16).padStart(2, '0');
}

/** Sixteen bytes a line: offset, two groups of eight, and the printable characters. */
export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += 16) {
    const cells: string[] = [];
    let chars = '';
    for (let i = 0; i < 16; i += 1) {
      const b = bytes[offset + i];
      if (offset + i < bytes.length && b !== undefined) {
        cells.push(hexByte(b));
        chars += b >= 32 && b <= 126 ? String.fromCharCode(b) : '.';
      } else {
        cells.push('  ');
        chars += ' ';
      }
    }
    lines.push(
      `${offset.toString(16).padStart(8, '0')}  ${cells.slice(0, 8).join(' ')}  ${cells.slice(8).join(' ')}  |${chars}|`,
    );
  }
  return lines.join('\n');
}

export const HEX_VIEW_LIMIT = 4096;

export function hexHeading(shown: number): string {
  return translate('binaryView.hexHeading', { count: shown });
}

// ---------------------------------------------------------------------------------------------
// Blobs

export interface BlobInfo {
  reference: string;
  mimeType?: string;
  fileName?: string;
  fileSize?: number;
}

const MIME_COLUMNS = ['mime_type', 'mimetype', 'content_type'];
const NAME_COLUMNS = ['file_name', 'filename', 'original_name'];
const SIZE_COLUMNS = ['file_size', 'filesize', 'size'];

function siblingValue(row: Record<string, unknown>, names: readonly string[]): unknown {
  const keys = Object.keys(row);
  for (const name of names) {
    const key = keys.find((k) => k.toLowerCase() === name);
    if (key !== undefined) return row[key];
  }
  return undefined;
}

function nonEmptyText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  return value === '' ? undefined : value;
}

function sizeValue(value: unknown): number | undefined {
  // BIGINT columns may come as text to keep their precision.
  const n =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) && n >= 0 ? n : undefined;
}

/** A BLOB cell's reference with its MIME type, file name and size from companion columns. */
export function blobInfoFromRow(reference: string, row: Record<string, unknown>): BlobInfo {
  const info: BlobInfo = { reference };
  const mimeType = nonEmptyText(siblingValue(row, MIME_COLUMNS));
  const fileName = nonEmptyText(siblingValue(row, NAME_COLUMNS));
  const fileSize = sizeValue(siblingValue(row, SIZE_COLUMNS));
  if (mimeType !== undefined) info.mimeType = mimeType;
  if (fileName !== undefined) info.fileName = fileName;
  if (fileSize !== undefined) info.fileSize = fileSize;
  return info;
}

const EXTENSION_MIME: Record<string, string> = {
  bmp: 'image/bmp',
  csv: 'text/csv',
  gif: 'image/gif',
  jpeg: 'image/jpeg',
  jpg: 'image/jpeg',
  json: 'application/json',
  log: 'text/plain',
  markdown: 'text/markdown',
  md: 'text/markdown',
  mp3: 'audio/mpeg',
  mp4: 'video/mp4',
  ogg: 'audio/ogg',
  pdf: 'application/pdf',
  png: 'image/png',
  svg: 'image/svg+xml',
  txt: 'text/plain',
  wav: 'audio/wav',
  webm: 'video/webm',
  webp: 'image/webp',
  xml: 'application/xml',
};

/** The given MIME type in its plain form, else the one the file name's extension implies. */
export function declaredMimeType(
  mimeType: string | undefined,
  fileName: string | undefined,
): string | undefined {
  const given = mimeType?.split(';')[0]?.trim().toLowerCase();
  if (given) return given;
  if (!fileName) return undefined;
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return undefined;
  return EXTENSION_MIME[fileName.slice(dot + 1).toLowerCase()];
}

export function isGenericMime(mime: string | undefined): boolean {
  return !mime || mime === 'application/octet-stream';
}

const MIME_EXTENSION: Record<string, string> = {
  'application/pdf': '.pdf',
  'image/jpeg': '.jpg',
  'image/png': '.png',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'image/bmp': '.bmp',
  'image/svg+xml': '.svg',
  'video/mp4': '.mp4',
  'video/webm': '.webm',
  'audio/mpeg': '.mp3',
  'audio/wav': '.wav',
  'audio/ogg': '.ogg',
  'application/json': '.json',
  'application/xml': '.xml',
  'text/xml': '.xml',
  'text/csv': '.csv',
  'text/markdown': '.md',
  'text/plain': '.txt',
};

export function extensionForMime(mime: string | undefined): string {
  return (mime && MIME_EXTENSION[mime]) || '.bin';
}

/** A long reference shortened for footers: the first 12 and last 8 characters. */
export function shortReference(ref: string): string {
  return ref.length > 24 ? `${ref.slice(0, 12)}...${ref.slice(-8)}` : ref;
}

/** The blob link's name for a reference without a file name: its first and last four characters. */
export function blobReferenceLabel(ref: string): string {
  return ref.length > 12 ? `${ref.slice(0, 4)}...${ref.slice(-4)}` : ref;
}

/** Language of the read-only text pane for a MIME type. */
export function editorLanguageFor(mime: string | undefined): string {
  switch (mime) {
    case 'application/json':
      return 'json';
    case 'application/xml':
    case 'text/xml':
      return 'xml';
    case 'text/html':
      return 'html';
    case 'text/css':
      return 'css';
    case 'text/javascript':
    case 'application/javascript':
      return 'javascript';
    case 'text/markdown':
      return 'markdown';
    default:
      return 'plaintext';
  }
}

const strictUtf8Text = new TextDecoder('utf-8', { fatal: true });

/** Bytes read as UTF-8 text, or null when they are not text. */
export function bytesAsText(bytes: Uint8Array): string | null {
  try {
    return strictUtf8Text.decode(bytes);
  } catch {
    return null;
  }
}

/** JSON text pretty-printed with two-space indent, or as it is when it does not parse. */
export function prettyJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}
