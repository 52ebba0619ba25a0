import { describe, expect, it } from 'vitest';
import {
  categoryName,
  operatorDescription,
  operatorMatches,
  operatorName,
  optionLabel,
  paramLabel,
} from './operatorText';
import type { OperatorRecord } from './types';

const builtin: OperatorRecord = {
  id: 'image_thumbnail',
  category: 'image.process',
  category_cn: '图片处理',
  category_en: 'Image processing',
  name_cn: '图片缩略图',
  name_en: 'Image thumbnail',
  description: 'Scales an image down.',
  description_cn: '将图片缩小。',
};
// What an author may upload: one language only, or not even a name.
const customChinese: OperatorRecord = { id: 'my_cut', name_cn: '我的分词', category: 'text.custom' };
const customEnglish: OperatorRecord = { id: 'my_upper', name_en: 'Upper case', description: 'Upper-cases.' };
const bare: OperatorRecord = { id: 'bare' };
// A hand-written library may hold anything under these keys.
const odd = { id: 'odd', name_en: 42, name_cn: '', category_cn: 7 } as unknown as OperatorRecord;

describe('operator texts follow the page language', () => {
  it.each([
    [builtin, 'en-US', 'Image thumbnail', 'Image processing', 'Scales an image down.'],
    [builtin, 'zh-CN', '图片缩略图', '图片处理', '将图片缩小。'],
    [customChinese, 'en-US', '我的分词', 'text.custom', ''],
    [customEnglish, 'zh-CN', 'Upper case', 'other', 'Upper-cases.'],
    [bare, 'en-US', 'bare', 'other', ''],
    [odd, 'en-US', 'odd', 'other', ''],
  ])('%o in %s', (op, language, name, category, description) => {
    expect(operatorName(op, language)).toBe(name);
    expect(categoryName(op, language)).toBe(category);
    expect(operatorDescription(op, language)).toBe(description);
  });

  it('parameter and option labels', () => {
    const p = { name: 'max_size', label: '最长边', label_en: 'Longest side' };
    expect(paramLabel(p, 'en-US')).toBe('Longest side');
    expect(paramLabel(p, 'zh-CN')).toBe('最长边');
    expect(paramLabel({ name: 'raw' }, 'en-US')).toBe('raw');
    expect(optionLabel({ value: 'skip', label: '跳过', label_en: 'Skip' }, 'en-US')).toBe('Skip');
    expect(optionLabel({ value: 'png', label: 'PNG' }, 'en-US')).toBe('PNG');
  });
});

describe('operator search', () => {
  it.each([
    ['thumbnail', true],
    ['缩略', true],
    ['SCALES', true],
    ['缩小', true],
    ['pdf', false],
    ['', true],
  ])('%s', (q, hit) => expect(operatorMatches(builtin, q)).toBe(hit));
});
