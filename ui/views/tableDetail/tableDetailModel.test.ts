import { beforeAll, describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import { asTableDetailState, cellText, formatDateTime, lifecycleText } from './tableDetailModel';

describe('table detail texts', () => {
  beforeAll(async () => {
    await i18n.changeLanguage('zh-CN');
  });

  it.each([
    { days: 0, text: '-' },
    { days: -1, text: '-' },
    { days: undefined, text: '-' },
    { days: 7, text: '7 天' },
  ])('lifecycle $days', ({ days, text }) => {
    expect(lifecycleText(days)).toBe(text);
  });

  it.each([
    { value: '', text: '-' },
    { value: undefined, text: '-' },
    { value: 'yesterday-ish', text: 'yesterday-ish' },
    // Built from local fields, so the expectation holds in any time zone.
    { value: new Date(2024, 0, 2, 3, 4, 5).toISOString(), text: '2024-01-02 03:04:05' },
  ])('date-time $value', ({ value, text }) => {
    expect(formatDateTime(value)).toBe(text);
  });

  it.each([
    { value: null, text: null },
    { value: undefined, text: null },
    { value: 0, text: '0' },
    { value: { a: 1 }, text: '{"a":1}' },
  ])('preview cell $value', ({ value, text }) => {
    expect(cellText(value)).toBe(text);
  });

  it('reads a partial cache record with the missing parts at their initial values', () => {
    const state = asTableDetailState({ activeSubTab: 'ddl' });
    expect(state.activeSubTab).toBe('ddl');
    expect(state.schema).toEqual({ metadata: null, columns: [], loaded: false, error: null });
    expect(asTableDetailState(undefined).activeSubTab).toBe('schema');
  });
});
