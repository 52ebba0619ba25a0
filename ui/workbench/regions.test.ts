import { describe, expect, it } from 'vitest';
import {
  countryCodeOfEndpoint,
  countryNameOfEndpoint,
  groupConnectionsByCountry,
  REGION_MAP,
  REGIONS,
  regionOfEndpoint,
} from './regions';

describe('region list', () => {
  it('has 24 regions and the custom entry last', () => {
    expect(REGIONS).toHaveLength(25);
    expect(REGIONS.filter((r) => r.isCustom).map((r) => [r.label, r.endpoint])).toEqual([
      ['自定义 Endpoint', 'custom'],
    ]);
    expect(REGIONS[24]!.isCustom).toBe(true);
    expect(REGION_MAP.size).toBe(24);
    expect(new Set(REGIONS.map((r) => r.endpoint)).size).toBe(25);
  });
});

describe('region and country of an endpoint', () => {
  it.each([
    ['https://service.cn-north-1.korvane.cloud/api', 'cn-north-1', 'CN', '中国'],
    ['https://cn-east-fin-1.korvane.cloud/api', 'cn-east-fin-1', 'CN', '中国'],
    ['http://SERVICE.ap-east-1.Korvane.Cloud:8443/x', 'ap-east-1', 'HK', '中国香港'],
    ['https://service.us-east-1.korvane.cloud', 'us-east-1', 'US', '美国'],
    // A well-formed host naming a region the operator does not publish.
    ['https://service.mars-1.korvane.cloud/api', 'mars-1', null, null],
    ['https://service.cn-north-1.example.com/api', null, null, null],
    ['https://korvane.cloud/api', null, null, null],
    ['abc', null, null, null],
    ['local://x', null, null, null],
    ['local://demo', null, null, null],
    ['custom', null, null, null],
    ['', null, null, null],
  ])('%s → %s / %s', (endpoint, region, code, name) => {
    expect(regionOfEndpoint(endpoint)).toBe(region);
    expect(countryCodeOfEndpoint(endpoint)).toBe(code);
    expect(countryNameOfEndpoint(endpoint)).toBe(name);
  });
});

describe('grouping by country', () => {
  it('counts connections, keeps region labels once in first-seen order and leaves unknowns out', () => {
    const c = (id: string, code: string) => ({
      id,
      endpoint: code.includes(':') ? code : `https://service.${code}.korvane.cloud/api`,
    });
    const list = [
      c('1', 'cn-east-1'),
      c('2', 'local://demo'),
      c('3', 'ap-northeast-1'),
      c('4', 'cn-north-1'),
      c('5', 'cn-east-1'),
      { id: '6', endpoint: 'abc' },
      c('7', 'mars-1'),
    ];
    const groups = groupConnectionsByCountry(list);
    expect([...groups.keys()]).toEqual(['CN', 'JP']);
    expect(groups.get('CN')).toEqual({
      countryCode: 'CN',
      countryName: '中国',
      connectionCount: 3,
      regions: ['华东 1', '华北 1'],
      connections: [list[0], list[3], list[4]],
    });
    expect(groups.get('JP')?.regions).toEqual(['日本（东京）']);
    expect(groupConnectionsByCountry([])).toEqual(new Map());
  });
});
