import { describe, expect, it } from 'vitest';
import { apiBaseUrl } from './base';

describe('apiBaseUrl', () => {
  it.each([
    ['http:', 'localhost', ''],
    ['http:', '127.0.0.1', 'http://localhost:8899'],
    ['https:', 'localhost', 'http://localhost:8899'],
    ['korvane:', 'app', 'http://localhost:8899'],
  ])('%s//%s → %j', (protocol, hostname, expected) => {
    expect(apiBaseUrl({ protocol, hostname })).toBe(expected);
  });
});
