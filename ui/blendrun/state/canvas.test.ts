import { describe, expect, it } from 'vitest';
import { formatStepDuration, parseDragPayload } from './canvas';

describe('formatStepDuration', () => {
  it.each([
    [12_300, '12s'],
    [1_250, '1.3s'],
    [800, '800ms'],
  ])('%d ms shows %s', (ms, text) => expect(formatStepDuration(ms)).toBe(text));
});

describe('parseDragPayload', () => {
  it.each([
    ['{"type":"column","columnName":"c","columnType":"blob","isPartition":false}', true],
    ['{"type":"column","columnName":"c","columnType":"video","isPartition":false}', false],
    ['{"type":"operator","operator":{"id":"x"}}', true],
    ['{"type":"operator","operator":{}}', false],
    ['not json', false],
  ])('%s', (text, ok) => expect(parseDragPayload(text) !== null).toBe(ok));
});
