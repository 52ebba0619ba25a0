import { beforeAll, describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import type { CatalogNode } from '../state/catalogStore';
import { generateSelect, insertIntoContent } from './generateSelect';

// The texts checked here are the Chinese ones.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const column = (name: string): CatalogNode => ({ id: `c:${name}`, name, type: 'column' });
const tree: CatalogNode = {
  id: 'p',
  name: 'p',
  type: 'project',
  children: [
    {
      id: 'p:s',
      name: 's',
      type: 'schema',
      children: [
        {
          id: 'p:s:tables',
          name: 'Tables',
          type: 'table-group',
          children: [
            { id: 'p:s:table:bare', name: 'bare', type: 'table' },
            {
              id: 'p:s:table:orders',
              name: 'orders',
              type: 'table',
              children: [
                column('id'),
                column('amount'),
                { id: 'parts', name: 'Partitions', type: 'partition-group', children: [] },
              ],
            },
          ],
        },
      ],
    },
  ],
};

describe('generate SELECT', () => {
  it.each([
    ['loaded columns, with schema', 'orders', 's', 'SELECT id,\n       amount\nFROM p.s.orders\nLIMIT 100;'],
    ['columns never opened', 'bare', 's', 'SELECT *\nFROM p.s.bare\nLIMIT 100;'],
    ['a table not in the tree, no schema', 'other', undefined, 'SELECT *\nFROM p.other\nLIMIT 100;'],
  ])('%s', (_case, table, schema, statement) => {
    expect(generateSelect(tree, table, 'p', schema).statement).toBe(statement);
  });

  it.each([
    ['an empty file', '  \n', '-- 查询 p.s.bare\n\nSELECT *\nFROM p.s.bare\nLIMIT 100;\n'],
    ['the starter file', '-- \n\nSELECT 1;\n', '-- 查询 p.s.bare\n\nSELECT *\nFROM p.s.bare\nLIMIT 100;\n'],
    ['a file with work in it', 'SELECT 2;', 'SELECT 2;\n\nSELECT *\nFROM p.s.bare\nLIMIT 100;\n'],
  ])('into %s', (_case, content, expected) => {
    expect(insertIntoContent(content, generateSelect(tree, 'bare', 'p', 's'))).toBe(expected);
  });
});
