import { describe, expect, it } from 'vitest';
import { i18n } from '../../i18n';
import {
  buildCatalogIndex,
  candidateDocumentation,
  computeCompletions,
  detectClauseContext,
  resolveTableReference,
  tablesWithoutColumns,
  type CatalogTreeNode,
} from './completion';

const tree: CatalogTreeNode = {
  name: 'root',
  type: 'root',
  children: [
    {
      name: 'demo',
      type: 'project',
      children: [
        {
          name: 'default',
          type: 'schema',
          children: [
            {
              name: 'tables',
              type: 'table-group',
              children: [
                {
                  name: 'orders',
                  type: 'table',
                  metadata: { comment: 'first' },
                  children: [
                    { name: 'id', type: 'column', metadata: { dataType: 'BIGINT', comment: 'key' } },
                    { name: 'amount', type: 'column' },
                    {
                      name: 'partitions',
                      type: 'partition-group',
                      children: [{ name: 'ds', type: 'partition-column', metadata: { dataType: 'STRING' } }],
                    },
                  ],
                },
                { name: 't2', type: 'table', children: [{ name: 'code', type: 'column' }] },
                { name: 't1', type: 'table', children: [{ name: 'x', type: 'column' }] },
              ],
            },
          ],
        },
        {
          name: 'sales',
          type: 'schema',
          children: [{ name: 't1', type: 'table', children: [{ name: 'region', type: 'column' }] }],
        },
      ],
    },
  ],
};
const index = buildCatalogIndex(tree);

/** Completion at the position of the "|" marker. */
function at(marked: string, manual = false) {
  const offset = marked.indexOf('|');
  const text = marked.replace('|', '');
  const before = text.slice(0, offset).split('\n');
  return computeCompletions(text, before.length, before[before.length - 1]!.length + 1, index, manual);
}

describe('catalog index', () => {
  it('flattens tables with project, schema, qualified names and all column kinds', () => {
    expect(index.tables.map((t) => t.qualifiedName)).toEqual([
      'demo.default.orders',
      'demo.default.t2',
      'demo.default.t1',
      'demo.sales.t1',
    ]);
    const t1 = index.tables[0]!;
    expect(t1.comment).toBe('first');
    expect(t1.columns.map((c) => [c.name, c.type ?? null])).toEqual([
      ['id', 'BIGINT'],
      ['amount', null],
      ['ds', 'STRING'],
    ]);
    expect(buildCatalogIndex(null).tables).toEqual([]);
  });

  it.each([
    ['t1', 2],
    ['T1', 2],
    ['sales.t1', 2],
    ['demo.sales.t1', 2],
    ['ORDERS', 1],
    ['demo.default.orders', 1],
    ['`demo` . `default`.`t2`', 1],
    ['nope', 0],
  ])('resolves %s to %i tables', (ref, count) => {
    expect(resolveTableReference(ref, index)).toHaveLength(count);
  });
});

describe('clause context', () => {
  it.each([
    ['', '', 'statement_start'],
    ['SELECT 1', '  -- only a comment\n', 'statement_start'],
    ['set vexa.sql.timezone=UTC', 'set vexa', 'set'],
    ['SELECT a FROM t WHERE x', 'SELECT a FROM t WHERE ', 'where'],
    ['SELECT a FROM t ORDER BY c DESC,', 'SELECT a FROM t ORDER BY c DESC,', 'desc'],
    ['SELECT a FROM t GROUP  BY', 'SELECT a FROM t GROUP  BY ', 'group_by'],
    ['SELECT a FROM t LEFT JOIN u', 'SELECT a FROM t LEFT JOIN ', 'join'],
    ['SELECT a FROM t JOIN u ON', 'SELECT a FROM t JOIN u ON ', 'on'],
    ['INSERT INTO x', 'INSERT INTO ', 'into'],
    ['UPDATE t SET a = 1', 'UPDATE t SET ', 'update_set'],
    ['SELECT /* FROM */ a', 'SELECT /* FROM */ ', 'select'],
    ['SELECT from_date', 'SELECT from_date', 'select'],
    ['hello', 'hello', 'unknown'],
  ])('%s → %s', (statement, before, expected) => {
    expect(detectClauseContext(statement, before)).toBe(expected);
  });
});

describe('computeCompletions', () => {
  it('after WHERE offers the referenced table’s columns first, then functions, then keywords', () => {
    const items = at('SELECT a FROM demo.default.orders WHERE |');
    const kinds = items.map((c) => c.kind);
    expect(kinds.indexOf('column')).toBe(0);
    expect(kinds.lastIndexOf('column')).toBeLessThan(kinds.indexOf('function'));
    expect(kinds.lastIndexOf('function')).toBeLessThan(kinds.indexOf('keyword'));
    expect(items.filter((c) => c.kind === 'column').map((c) => c.label)).toEqual(['id', 'amount', 'ds']);
    const id = items[0]!;
    expect(id.detail).toBe('demo.default.orders.id (BIGINT)');
    expect(id.documentation).toBe('key');
    expect(id.sortText).toBe('00_demo.default.orders.id');
  });

  it('after FROM offers tables, keywords and functions in that order', () => {
    const items = at('SELECT * FROM |');
    expect(items[0]).toMatchObject({
      kind: 'table',
      label: 'orders',
      detail: 'demo.default.orders',
      sortText: '10_demo.default.orders',
    });
    expect(items.slice(0, 4).every((c) => c.kind === 'table')).toBe(true);
    expect(items[4]!.kind).toBe('keyword');
    expect(items.some((c) => c.kind === 'column')).toBe(false);
  });

  it('after alias. offers only the columns of the aliased table', () => {
    const items = at('SELECT x.| FROM demo.default.orders x JOIN t2 y');
    expect(items.filter((c) => c.kind === 'column').map((c) => c.label)).toEqual(['id', 'amount', 'ds']);
    const viaY = at('SELECT y.| FROM demo.default.orders x JOIN t2 y');
    expect(viaY.filter((c) => c.kind === 'column').map((c) => c.label)).toEqual(['code']);
  });

  it('a stop-word after a table is not an alias, and a bare table name qualifies its columns', () => {
    const items = at('SELECT t2.| FROM t2 WHERE');
    expect(items.filter((c) => c.kind === 'column').map((c) => c.label)).toEqual(['code']);
    const where = at('SELECT * FROM t2 WHERE where.|');
    expect(where.filter((c) => c.kind === 'column')).toEqual([]);
  });

  it('a table name shared by two schemas gives the columns of both', () => {
    const items = at('SELECT | FROM t1');
    expect(items.filter((c) => c.kind === 'column').map((c) => c.detail)).toEqual([
      'demo.default.t1.x',
      'demo.sales.t1.region',
    ]);
  });

  it('only reads the statement at the cursor', () => {
    const items = at('SELECT * FROM t2;\nSELECT | FROM orders;\nSELECT * FROM t1');
    expect(items.filter((c) => c.kind === 'column').map((c) => c.label)).toEqual(['id', 'amount', 'ds']);
  });

  it('SET offers only the ten flags; the manual trigger adds the five templates after them', async () => {
    const items = at('SET |');
    expect(items).toHaveLength(10);
    expect(items.every((c) => c.kind === 'property')).toBe(true);
    expect(items[0]).toMatchObject({
      label: 'SET vexa.sql.type.system.vexa2',
      insertText: 'SET vexa.sql.type.system.vexa2=true;',
      detail: 'Korvane Flag',
      documentationKey: 'sqlEditor.typeSystem',
    });
    for (const [locale, text] of [
      ['zh-CN', '启用VEXA 2.0新类型系统'],
      ['en-US', 'Enable the VEXA 2.0 type system'],
    ] as const) {
      await i18n.changeLanguage(locale);
      expect(candidateDocumentation(items[0]!)).toBe(text);
    }
    const manual = at('SET |', true);
    expect(manual.map((c) => c.kind)).toEqual([
      ...Array<string>(10).fill('property'),
      ...Array<string>(5).fill('snippet'),
    ]);
  });

  it('the manual trigger appends templates and then flags elsewhere', () => {
    const items = at('|', true);
    const kinds = items.map((c) => c.kind);
    expect(kinds.indexOf('snippet')).toBeGreaterThan(kinds.lastIndexOf('table'));
    expect(kinds.indexOf('property')).toBeGreaterThan(kinds.lastIndexOf('snippet'));
    const join = items.find((c) => c.label === 'JOIN template')!;
    expect(join.insertAsSnippet).toBe(true);
    expect(join.sortText).toBe('40_02_JOIN template');
    expect(at('|').some((c) => c.kind === 'snippet')).toBe(false);
  });

  it('keeps IF, CASE and LATERAL both as keyword and as function', () => {
    const items = at('|');
    for (const word of ['IF', 'CASE', 'LATERAL']) {
      expect(items.filter((c) => c.label === word).map((c) => c.kind)).toEqual(['keyword', 'function']);
    }
    expect(items.find((c) => c.label === 'COUNT' && c.kind === 'function')).toMatchObject({
      insertText: 'COUNT($0)',
      insertAsSnippet: true,
      sortText: '30_COUNT',
    });
  });

  it.each([
    ['statement start', '|'],
    ['after FROM', 'SELECT * FROM |'],
    ['columns', 'SELECT | FROM orders o JOIN demo.default.orders p'],
    ['alias columns', 'SELECT o.| FROM orders o'],
    ['manual in SET', 'SET |'],
  ])('offers every candidate once when the catalog lists a table twice (%s)', (_, marked) => {
    const orders = tree.children![0]!.children![0]!.children![0]!.children![0]!;
    const twice = buildCatalogIndex({
      name: 'demo',
      type: 'project',
      children: [{ name: 'default', type: 'schema', children: [orders, orders] }],
    });
    const offset = marked.indexOf('|');
    const text = marked.replace('|', '');
    const items = computeCompletions(text, 1, offset + 1, twice, true);
    const keys = items.map((c) => `${c.kind}:${c.label}:${c.detail ?? ''}`);
    expect(new Set(keys).size).toBe(keys.length);
    expect(items.filter((c) => c.kind === 'table' || c.kind === 'column').length).toBeLessThanOrEqual(4);
  });

  it('without a catalog offers no tables or columns', () => {
    const items = computeCompletions('SELECT a FROM t WHERE ', 1, 23, buildCatalogIndex(undefined));
    expect(items.some((c) => c.kind === 'column' || c.kind === 'table')).toBe(false);
    expect(items.length).toBeGreaterThan(100);
  });
});

describe('tables whose columns completion must fetch', () => {
  const lazy: CatalogTreeNode = {
    name: 'root',
    type: 'root',
    children: [
      { id: 'p:s:orders', name: 'orders', type: 'table', metadata: { schema: 's' } },
      { id: 'p:s:users', name: 'users', type: 'table', metadata: { schema: 's' } },
      { id: 'p:s:loaded', name: 'loaded', type: 'table', children: [] },
    ],
  };
  const lazyIndex = buildCatalogIndex(lazy);
  const missing = (text: string) =>
    tablesWithoutColumns(text, 1, text.length + 1, lazyIndex).map((t) => t.nodeId);

  it.each([
    ['SELECT * FROM orders WHERE ', ['p:s:orders']],
    ['SELECT * FROM orders o JOIN users u ON ', ['p:s:orders', 'p:s:users']],
    ['SELECT * FROM s.orders, orders WHERE ', ['p:s:orders']],
    ['SELECT * FROM loaded WHERE ', []],
    ['SELECT * FROM unknown WHERE ', []],
    ['SELECT * FROM orders; SELECT * FROM users WHERE ', ['p:s:users']],
  ])('%s', (text, expected) => {
    expect(missing(text)).toEqual(expected);
  });

  it('indexes each tree once', () => {
    expect(buildCatalogIndex(lazy)).toBe(lazyIndex);
  });
});
