import { describe, expect, it } from 'vitest';
import { cleanDomainId, domainIdFromName } from './wizard';

describe('package ids from what the user types', () => {
  it.each([
    ['Trade Revenue 2024', 'trade_revenue_2024'],
    ['  交易  收入 ', '___'],
    ['orders/../x', 'ordersx'],
  ])('the name %j gives %j', (name, id) => {
    expect(domainIdFromName(name)).toBe(id);
  });

  it('keeps only lower-case letters, digits and underscores in a typed id', () => {
    expect(cleanDomainId('Sales-2024_EU')).toBe('sales2024_eu');
  });
});
