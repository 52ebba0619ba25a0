import { describe, expect, it } from 'vitest';
import { detectLocale } from './index';
import { resources } from './resources';

describe('detectLocale', () => {
  it.each([
    [null, 'zh-TW', 'zh'],
    [null, 'zh', 'zh'],
    [null, 'en-GB', 'en'],
    [null, undefined, 'en'],
    ['en', 'zh-CN', 'en'],
    ['zh', 'en-US', 'zh'],
    ['fr', 'zh-CN', 'zh'],
  ])('stored %j, platform %j → %s', (stored, platform, expected) => {
    expect(detectLocale(stored, platform)).toBe(expected);
  });
});

describe('catalogue', () => {
  it('has every key in both languages', () => {
    const keys = (o: object, prefix = ''): string[] =>
      Object.entries(o).flatMap(([k, v]) =>
        typeof v === 'object' && v !== null ? keys(v as object, `${prefix}${k}.`) : [`${prefix}${k}`],
      );
    expect(keys(resources.zh).sort()).toEqual(keys(resources.en).sort());
  });
});
