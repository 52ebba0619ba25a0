import { describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import {
  PREVIEW_SIZE_LIMIT,
  blobInfoFromRow,
  chooseMime,
  declaredMimeType,
  decodeBinaryText,
  detectFileType,
  estimateBinarySize,
  exceedsPreviewLimit,
  fileTypeLabel,
  formatByteSize,
  formatBytes,
  hexDump,
  hexHeading,
  previewKindOf,
  toHexText,
} from './binaryData';

function hex(bytes: Uint8Array | null): string | null {
  return bytes ? Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ') : null;
}

function ascii(text: string): number[] {
  return Array.from(text, (c) => c.charCodeAt(0));
}

describe('decodeBinaryText, estimateBinarySize and toHexText', () => {
  const cases: { name: string; text: string; bytes: string | null; size: number }[] = [
    { name: 'blank', text: '   ', bytes: null, size: 0 },
    { name: "X'…' hex", text: "X'89504E470D0A1A0A'", bytes: '89 50 4e 47 0d 0a 1a 0a', size: 8 },
    { name: "lower-case x'…' with spaces", text: "  x'89 50 4e 47'  ", bytes: '89 50 4e 47', size: 4 },
    { name: 'bare hex', text: '89504E470D0A1A0A', bytes: '89 50 4e 47 0d 0a 1a 0a', size: 8 },
    { name: 'bare hex of odd length gets a leading zero', text: 'ABCDEF1', bytes: '0a bc de f1', size: 3.5 },
    { name: 'quoted-printable', text: 'abc=00=FF', bytes: '61 62 63 00 ff', size: 5 },
    { name: 'backslash-x', text: 'ab\\x00\\xfe', bytes: '61 62 00 fe', size: 4 },
    // The hex spells the text "a=41": the escape inside it is decoded.
    { name: 'hex spelling quoted-printable text', text: "X'613D3431'", bytes: '61 41', size: 2 },
    // The hex spells "\x41b".
    { name: 'hex spelling backslash-x text', text: '5C78343162', bytes: '41 62', size: 2 },
    { name: 'plain text', text: 'héllo', bytes: '68 c3 a9 6c 6c 6f', size: 0 },
    { name: "empty X''", text: "X''", bytes: '', size: 0 },
    // A wide character among escapes keeps its UTF-8 bytes instead of a truncated code.
    { name: 'escapes around a wide character', text: '中=41', bytes: 'e4 b8 ad 41', size: 4 },
  ];
  it.each(cases)('$name', ({ text, bytes, size }) => {
    expect(hex(decodeBinaryText(text))).toBe(bytes);
    expect(estimateBinarySize(text)).toBe(size);
  });

  it('keeps file bytes whose content happens to hold escape-like runs', () => {
    // A PNG header followed by the bytes "=41": not text, so nothing is re-decoded.
    const value = "X'89504E470D0A1A0A3D3431'";
    expect(hex(decodeBinaryText(value))).toBe('89 50 4e 47 0d 0a 1a 0a 3d 34 31');
    expect(estimateBinarySize(value)).toBe(11);
    expect(detectFileType(decodeBinaryText(value)).format).toBe('png');
  });

  it('gives upper-case hex of the decoded bytes, or of the UTF-8 of plain text', () => {
    expect(toHexText("X'89504e47'")).toBe('89504E47');
    expect(toHexText('abc=00=FF')).toBe('61626300FF');
    expect(toHexText('hi')).toBe('6869');
    expect(toHexText('')).toBe('');
  });
});

describe('detectFileType', () => {
  const riff = (kind: string) => [...ascii('RIFF'), 0, 0, 0, 0, ...ascii(kind)];
  const cases: { name: string; bytes: number[]; format: string; mime: string; supported: boolean }[] = [
    {
      name: 'PNG',
      bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a],
      format: 'png',
      mime: 'image/png',
      supported: true,
    },
    { name: 'JPEG', bytes: [0xff, 0xd8, 0xff, 0xe0], format: 'jpeg', mime: 'image/jpeg', supported: true },
    { name: 'GIF', bytes: ascii('GIF89a'), format: 'gif', mime: 'image/gif', supported: true },
    { name: 'WebP', bytes: riff('WEBP'), format: 'webp', mime: 'image/webp', supported: true },
    { name: 'PDF', bytes: ascii('%PDF-1.4'), format: 'pdf', mime: 'application/pdf', supported: true },
    {
      name: 'ZIP',
      bytes: [0x50, 0x4b, 0x03, 0x04],
      format: 'zip',
      mime: 'application/zip',
      supported: false,
    },
    { name: 'MP3 with ID3', bytes: [...ascii('ID3'), 4], format: 'mp3', mime: 'audio/mpeg', supported: true },
    { name: 'MP3 frame', bytes: [0xff, 0xfb, 0x90], format: 'mp3', mime: 'audio/mpeg', supported: true },
    {
      name: 'MP4 (ftyp at offset 4)',
      bytes: [0, 0, 0, 0x18, ...ascii('ftypisom')],
      format: 'mp4',
      mime: 'video/mp4',
      supported: true,
    },
    { name: 'WAV', bytes: riff('WAVE'), format: 'wav', mime: 'audio/wav', supported: true },
    // Neither WEBP nor WAVE: the first RIFF signature of the table wins.
    {
      name: 'AVI reported as WebP',
      bytes: riff('AVI '),
      format: 'webp',
      mime: 'image/webp',
      supported: true,
    },
    {
      name: 'RIFF shorter than 12 bytes',
      bytes: ascii('RIFF'),
      format: 'webp',
      mime: 'image/webp',
      supported: true,
    },
    { name: 'TIFF', bytes: [0x49, 0x49, 0x2a, 0x00], format: 'tiff', mime: 'image/tiff', supported: false },
    {
      name: '7z',
      bytes: [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c],
      format: '7z',
      mime: 'application/x-7z-compressed',
      supported: false,
    },
    { name: 'JSON text', bytes: ascii('{"a":1}'), format: 'json', mime: 'application/json', supported: true },
    { name: 'XML text', bytes: ascii('<a/>'), format: 'xml', mime: 'application/xml', supported: true },
    {
      name: 'plain text',
      bytes: ascii('hello world'),
      format: 'unknown',
      mime: 'application/octet-stream',
      supported: false,
    },
    {
      name: 'a truncated PNG signature',
      bytes: [0x89, 0x50],
      format: 'unknown',
      mime: 'application/octet-stream',
      supported: false,
    },
    { name: 'no bytes', bytes: [], format: 'unknown', mime: 'application/octet-stream', supported: false },
  ];
  it.each(cases)('$name', ({ bytes, format, mime, supported }) => {
    const detected = detectFileType(Uint8Array.from(bytes));
    expect(detected).toMatchObject({ format, mimeType: mime, browserSupported: supported });
  });

  it('reads a decoded X hex value', () => {
    expect(detectFileType(decodeBinaryText("X'89504E470D0A1A0A'")).label).toBe('PNG');
    expect(detectFileType(null).format).toBe('unknown');
  });

  it.each([
    ['zh-CN', '未知', 'PNG', '显示前 16 字节十六进制数据'],
    ['en-US', 'Unknown', 'PNG', 'Showing the first 16 bytes as hex'],
  ])('names types and the hex heading in %s', async (locale, unknown, png, heading) => {
    await i18n.changeLanguage(locale);
    expect(fileTypeLabel(detectFileType(null))).toBe(unknown);
    expect(fileTypeLabel(detectFileType(decodeBinaryText("X'89504E470D0A1A0A'")))).toBe(png);
    expect(hexHeading(16)).toBe(heading);
  });
});

describe('hexDump', () => {
  it('writes sixteen bytes a line with offset, two groups and the characters', () => {
    const bytes = Uint8Array.from([...ascii('Hello, hex dump!'), 0x00, 0x7f, 0x41, 0x0a]);
    const lines = hexDump(bytes).split('\n');
    expect(lines).toEqual([
      '00000000  48 65 6c 6c 6f 2c 20 68  65 78 20 64 75 6d 70 21  |Hello, hex dump!|',
      '00000010  00 7f 41 0a                                       |..A.            |',
    ]);
    expect(lines[1]!.length).toBe(lines[0]!.length);
  });

  it('pads a short line in the second group and numbers later lines by offset', () => {
    const bytes = new Uint8Array(0x2a).map((_, i) => i);
    const lines = hexDump(bytes).split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[2]).toBe('00000020  20 21 22 23 24 25 26 27  28 29                    | !"#$%&\'()      |');
    expect(new Set(lines.map((l) => l.length)).size).toBe(1);
    expect(hexDump(new Uint8Array())).toBe('');
  });
});

describe('byte sizes', () => {
  const cases: { n: number; bytes: string; byteSize: string }[] = [
    { n: 0, bytes: '0 B', byteSize: '0 B' },
    { n: 500, bytes: '500 B', byteSize: '500 B' },
    { n: 3.5, bytes: '3.5 B', byteSize: '3.5 B' },
    { n: 1024, bytes: '1 KB', byteSize: '1.0 KB' },
    { n: 1536, bytes: '1.5 KB', byteSize: '1.5 KB' },
    { n: 1048576, bytes: '1 MB', byteSize: '1.0 MB' },
    { n: 60000000, bytes: '57.2 MB', byteSize: '57.2 MB' },
    { n: 5 * 1024 ** 3, bytes: '5 GB', byteSize: '5.0 GB' },
    { n: 3 * 1024 ** 4, bytes: '3 TB', byteSize: '3072.0 GB' },
    { n: 2 * 1024 ** 5, bytes: '2048 TB', byteSize: '2097152.0 GB' },
  ];
  it.each(cases)('$n bytes', ({ n, bytes, byteSize }) => {
    expect(formatBytes(n)).toBe(bytes);
    expect(formatByteSize(n)).toBe(byteSize);
  });
});

describe('the preview limit', () => {
  it.each([
    { size: undefined, over: false },
    { size: PREVIEW_SIZE_LIMIT, over: false },
    { size: PREVIEW_SIZE_LIMIT + 1, over: true },
    { size: 60000000, over: true },
  ])('size $size', ({ size, over }) => {
    expect(exceedsPreviewLimit(size)).toBe(over);
  });

  it('is judged for binary values by their estimated size, without decoding', () => {
    const justOver = `X'${'00'.repeat(PREVIEW_SIZE_LIMIT + 1)}'`;
    expect(exceedsPreviewLimit(estimateBinarySize(justOver))).toBe(true);
    expect(exceedsPreviewLimit(estimateBinarySize(`X'${'00'.repeat(1024)}'`))).toBe(false);
    // A value past the limit is a 100 MB text; building and scanning it takes seconds on a busy machine.
  }, 60_000);
});

describe('preview modes', () => {
  it.each([
    { mode: 'auto', mime: 'image/png', kind: 'image' },
    { mode: 'auto', mime: 'application/pdf', kind: 'pdf' },
    { mode: 'auto', mime: 'text/csv', kind: 'text' },
    { mode: 'auto', mime: 'application/json', kind: 'text' },
    { mode: 'auto', mime: 'application/xml', kind: 'text' },
    { mode: 'auto', mime: 'audio/wav', kind: 'audio' },
    { mode: 'auto', mime: 'video/mp4', kind: 'video' },
    { mode: 'auto', mime: 'application/zip', kind: 'hex' },
    { mode: 'auto', mime: undefined, kind: 'hex' },
    { mode: 'hex', mime: 'image/png', kind: 'hex' },
    { mode: 'text', mime: 'image/png', kind: 'text' },
  ] as const)('$mode with $mime renders $kind', ({ mode, mime, kind }) => {
    expect(previewKindOf(mode, mime)).toBe(kind);
  });

  it.each([
    { mode: 'auto', auto: 'image/png', choice: 'text/plain', chosen: 'image/png' },
    { mode: 'hex', auto: 'image/png', choice: 'image/png', chosen: undefined },
    { mode: 'image', auto: 'image/png', choice: 'image/tiff', chosen: 'image/tiff' },
    { mode: 'image', auto: 'image/png', choice: 'audio/wav', chosen: 'image/jpeg' },
    { mode: 'text', auto: undefined, choice: undefined, chosen: 'text/plain' },
  ] as const)('$mode keeps $choice as $chosen', ({ mode, auto, choice, chosen }) => {
    expect(chooseMime(mode, auto, choice)).toBe(chosen);
  });
});

describe('blob information', () => {
  it.each([
    {
      name: 'all three companions',
      row: { file_name: 'a.png', mime_type: 'image/png', file_size: 1796 },
      info: { fileName: 'a.png', mimeType: 'image/png', fileSize: 1796 },
    },
    {
      name: 'alternative names in any case',
      row: { FileName: 'r.pdf', Content_Type: 'application/pdf', SIZE: '2048' },
      info: { fileName: 'r.pdf', mimeType: 'application/pdf', fileSize: 2048 },
    },
    {
      name: 'original_name and mimetype',
      row: { original_name: 'x.wav', mimetype: 'audio/wav', filesize: 0 },
      info: { fileName: 'x.wav', mimeType: 'audio/wav', fileSize: 0 },
    },
    {
      name: 'empty texts, negative and unreadable sizes count as absent',
      row: { file_name: '', mime_type: '', file_size: -1, size: 'big' },
      info: {},
    },
    { name: 'an infinite size is absent', row: { size: Infinity }, info: {} },
    { name: 'no companions', row: { id: 1 }, info: {} },
  ])('$name', ({ row, info }) => {
    expect(blobInfoFromRow('ref-1', row)).toEqual({ reference: 'ref-1', ...info });
  });

  it.each([
    { mime: ' Image/PNG; charset=binary ', name: undefined, declared: 'image/png' },
    { mime: undefined, name: 'REPORT.PDF', declared: 'application/pdf' },
    { mime: undefined, name: 'notes.md', declared: 'text/markdown' },
    { mime: undefined, name: 'archive.tar.gz', declared: undefined },
    { mime: undefined, name: 'README', declared: undefined },
    { mime: 'application/octet-stream', name: 'a.png', declared: 'application/octet-stream' },
  ])('declares $mime / $name as $declared', ({ mime, name, declared }) => {
    expect(declaredMimeType(mime, name)).toBe(declared);
  });
});
