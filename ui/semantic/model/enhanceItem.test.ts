import { describe, expect, it } from 'vitest';
import { readPackage, writePackage, type Metric } from './document';
import { itemEnhancementPackage, mergeEnhancedItem } from './enhanceItem';

const metric: Metric = {
  id: 'gmv',
  name: 'gmv',
  table: 'orders',
  expression: 'SUM(amount)',
  description: '',
  synonyms: [],
  synonymsZh: [],
  synonymsEn: [],
  relatedDimensions: ['channel'],
  aggregationType: 'sum',
  extra: { owner: 'finance' },
};

describe('enhancing one row', () => {
  it('sends that row alone and every other section empty', () => {
    const sent = writePackage(itemEnhancementPackage('shop', 'Shop', 'metrics', metric));
    expect(sent.pack).toEqual({ domain: 'shop', name: 'Shop' });
    expect(sent.metrics).toEqual({
      metrics: [
        {
          owner: 'finance',
          id: 'gmv',
          name: 'gmv',
          table: 'orders',
          expression: 'SUM(amount)',
          relatedDimensions: ['channel'],
          aggregationType: 'sum',
        },
      ],
    });
    for (const other of [
      'terms',
      'entities',
      'joins',
      'verifiedQueries',
      'playbooks',
      'causalTemplates',
      'checks',
    ])
      expect(Object.values(sent[other] as object)[0]).toEqual([]);
  });

  it('lays the first returned item over the row, keeping its id and unknown fields', () => {
    const returned = readPackage({
      metrics: {
        metrics: [
          {
            id: 'renamed',
            name: 'gmv',
            table: 'orders',
            expression: 'SUM(amount)',
            description: '成交额',
            synonymsZh: ['销售额'],
            note: 'x',
          },
          { id: 'other', name: 'ignored' },
        ],
      },
    });
    const merged = mergeEnhancedItem('metrics', metric, returned);
    expect(merged.id).toBe('gmv');
    expect(merged.description).toBe('成交额');
    expect(merged.synonymsZh).toEqual(['销售额']);
    expect(merged.extra).toEqual({ owner: 'finance', note: 'x' });
    expect(mergeEnhancedItem('metrics', metric, readPackage({}))).toBe(metric);
  });
});
