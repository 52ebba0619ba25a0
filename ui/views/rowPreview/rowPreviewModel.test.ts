import { describe, expect, it, beforeAll } from 'vitest';
import {
  columnCategory,
  findImagePairs,
  formatNumberValue,
  layoutCards,
  rowPreviewTitle,
  type RowColumn,
} from './rowPreviewModel';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const PNG = "X'89504E470D0A1A0A0000'";
const JPEG_BARE = 'FFD8FFE000104A46';
const blob = (name: string): RowColumn => ({ name, type: 'BLOB' });
const binary = (name: string): RowColumn => ({ name, type: 'BINARY' });

describe('columnCategory', () => {
  it.each([
    { name: 'null', column: { name: 'v', type: 'STRING' }, row: { v: null }, category: 'null' },
    { name: 'missing', column: { name: 'v', type: 'STRING' }, row: {}, category: 'null' },
    {
      name: 'blob with a declared image type',
      column: blob('v'),
      row: { v: 'ref', mime_type: 'image/png' },
      category: 'blob-image',
    },
    {
      name: 'blob typed by its file name',
      column: blob('v'),
      row: { v: 'ref', file_name: 'r.pdf' },
      category: 'blob-pdf',
    },
    {
      name: 'blob of a type no preview shows',
      column: blob('v'),
      row: { v: 'ref', mime_type: 'application/zip' },
      category: 'blob-unsupported',
    },
    { name: 'blob without a type', column: blob('v'), row: { v: 'ref' }, category: 'blob-unsupported' },
    {
      name: 'blob by vexaType',
      column: { name: 'v', type: 'STRING', vexaType: 'blob' },
      row: { v: 'ref', mime_type: 'text/csv' },
      category: 'blob-text',
    },
    { name: 'binary PNG', column: binary('v'), row: { v: PNG }, category: 'binary-image' },
    {
      name: 'binary WAV',
      column: binary('v'),
      row: { v: "X'524946460000000057415645'" },
      category: 'binary-audio',
    },
    { name: 'binary JSON text', column: binary('v'), row: { v: '7B7D' }, category: 'binary-text' },
    { name: 'binary ZIP', column: binary('v'), row: { v: "X'504B0304'" }, category: 'binary-unsupported' },
    {
      name: 'JSON object text',
      column: { name: 'v', type: 'STRING' },
      row: { v: ' {"a": 1} ' },
      category: 'json',
    },
    { name: 'JSON array text', column: { name: 'v', type: 'STRING' }, row: { v: '[1,2]' }, category: 'json' },
    {
      name: 'braces that do not parse',
      column: { name: 'v', type: 'STRING' },
      row: { v: '{oops' },
      category: 'text',
    },
    { name: 'a lone bracket', column: { name: 'v', type: 'STRING' }, row: { v: '[' }, category: 'text' },
    { name: 'a number value', column: { name: 'v', type: 'STRING' }, row: { v: 3 }, category: 'number' },
    {
      name: 'a BIGINT column sent as text',
      column: { name: 'v', vexaType: 'BIGINT' },
      row: { v: '9007199254740993' },
      category: 'number',
    },
    { name: 'text', column: { name: 'v', type: 'STRING' }, row: { v: 'hello' }, category: 'text' },
  ])('$name', ({ column, row, category }) => {
    expect(columnCategory(column, row)).toBe(category);
  });
});

describe('findImagePairs and the card layout', () => {
  it.each([
    {
      name: 'an original and its watermarked copy',
      columns: [binary('image_original'), binary('image_wm')],
      row: { image_original: PNG, image_wm: PNG },
      pairs: [{ original: 'image_original', watermarked: 'image_wm' }],
    },
    {
      name: 'the nearer watermark wins; a late watermark finds no free original',
      columns: [blob('photo'), blob('photo_wm'), blob('pic_wm')],
      row: { photo: 'a', photo_wm: 'b', pic_wm: 'c' },
      pairs: [{ original: 'photo', watermarked: 'photo_wm' }],
    },
    {
      name: 'a watermarked column visited first takes the nearest column with an original word',
      columns: [binary('wm'), binary('screenshot'), binary('photo')],
      row: { wm: PNG, screenshot: PNG, photo: PNG },
      pairs: [{ original: 'photo', watermarked: 'wm' }],
    },
    {
      name: 'content decides for media columns without image words',
      columns: [binary('original'), blob('watermarked')],
      row: { original: JPEG_BARE, watermarked: 'ref', mime_type: 'image/png' },
      pairs: [{ original: 'original', watermarked: 'watermarked' }],
    },
    {
      name: 'a lower-case x value and non-image bytes do not qualify without image words',
      columns: [binary('original'), binary('watermarked')],
      row: { original: "x'89504E47'", watermarked: "X'504B0304'" },
      pairs: [],
    },
    {
      name: 'columns that are not media never pair',
      columns: [
        { name: 'image', type: 'STRING' },
        { name: 'image_wm', type: 'STRING' },
      ],
      row: { image: 'a', image_wm: 'b' },
      pairs: [],
    },
  ])('$name', ({ columns, row, pairs }) => {
    expect(findImagePairs(columns, row)).toEqual(pairs);
  });

  it('puts a pair where its original stands and skips its watermarked column', () => {
    const columns = [{ name: 'id' }, binary('image_wm'), { name: 'x' }, binary('image_original')];
    const pairs = findImagePairs(columns, { image_wm: PNG, image_original: PNG });
    const cards = layoutCards(columns, pairs).map((c) => (c.kind === 'pair' ? 'pair' : c.column.name));
    expect(cards).toEqual(['id', 'x', 'pair']);
  });
});

describe('texts', () => {
  it.each([
    { value: 'short', index: 0, title: 'short · Row 1' },
    { value: 'x'.repeat(31), index: 4, title: `${'x'.repeat(30)}... · Row 5` },
    { value: '', index: 2, title: '行详情 #3' },
    { value: null, index: 0, title: '行详情 #1' },
  ])('title of $value', ({ value, index, title }) => {
    expect(rowPreviewTitle([{ name: 'a' }], { a: value }, index)).toBe(title);
  });

  it.each([
    { value: 123.456, text: '123.46' },
    { value: 1234567, text: '1,234,567' },
    { value: '42', text: '42' },
    { value: 'n/a', text: 'n/a' },
  ])('number $value', ({ value, text }) => {
    expect(formatNumberValue(value, 'en-US')).toBe(text);
  });
});
