import { describe, expect, it } from 'vitest';
import { clampField, DEFAULT_ADVANCED, overDefaults, showsDeepWarning } from './aiSettings';

describe('clampField', () => {
  it.each([
    ['contextLength', '1000', 120, 512],
    ['contextLength', '3', 120, 8],
    ['contextLength', '64', 120, 64],
    ['maxParallelTools', '3', 4, 3],
    ['maxParallelTools', '0', 4, 1],
    ['maxParallelTools', '-5', 4, 1],
    ['maxSteps', '250', 30, 200],
    ['temperature', '0.75', 0.7, 0.8],
    ['temperature', '7', 0.7, 1],
    ['stepTimeout', '10', 120, 60],
    ['sessionHistorySize', '', 5, 5],
    ['sessionHistorySize', 'abc', 5, 5],
  ] as const)('%s: %j gives %d', (field, typed, previous, expected) => {
    expect(clampField(field, typed, previous)).toBe(expected);
  });
});

describe('overDefaults', () => {
  it('lays a record over the defaults, keeping defaults for wrong types and values', () => {
    expect(
      overDefaults({
        maxSteps: 45,
        temperature: 'hot',
        reasoningProfile: 'fixed',
        fixedReasoningDepth: 'HUGE',
        x: 1,
      }),
    ).toEqual({ ...DEFAULT_ADVANCED, maxSteps: 45, reasoningProfile: 'fixed' });
    expect(overDefaults(null)).toEqual(DEFAULT_ADVANCED);
  });

  it('shows the deep-reasoning warning for deep, or fixed at DEEP only', () => {
    expect(showsDeepWarning({ reasoningProfile: 'deep' })).toBe(true);
    expect(showsDeepWarning({ reasoningProfile: 'fixed', fixedReasoningDepth: 'DEEP' })).toBe(true);
    expect(showsDeepWarning({ reasoningProfile: 'fixed', fixedReasoningDepth: 'MEDIUM' })).toBe(false);
    expect(showsDeepWarning({ reasoningProfile: 'balanced' })).toBe(false);
  });
});
