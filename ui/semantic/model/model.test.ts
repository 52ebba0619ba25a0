import { describe, expect, it, beforeAll } from 'vitest';
import { readPackage, scopeToUpper, allSynonyms } from './document';
import { applyPreset, buildGraph, kindName } from './graph';
import { countMermaidNodes, escapeLabel, toMermaid } from './mermaid';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const pkg = readPackage({
  pack: { domain: 'shop', name: 'Shop', defaultTables: ['sales.orders'], defaultMetrics: ['营收'] },
  terms: {
    terms: [
      { id: 't1', term: 'orders', type: 'table' },
      { id: 't2', term: 'GMV', type: 'metric', synonyms: ['gmv'] },
    ],
  },
  metrics: [{ id: 'gmv', name: 'gmv', table: 'sales.orders', formula: 'SUM(amount)', synonymsZh: ['营收'] }],
  entities: {
    entities: [
      { id: 'order', name: 'Order', table: 'sales.orders', idField: 'order_id' },
      { id: 'cust', name: 'Customer', table: 'sales.customers' },
    ],
  },
  joins: [{ sourceEntity: 'sales.orders', toTable: 'sales.customers', condition: 'a = b' }],
  checks: { checks: [{ id: 'c1', outputs: ['gmv', 'q1'] }, { name: 'second' }] },
  verifiedQueries: { queries: [{ id: 'q1', name: 'By channel' }] },
});

describe('package graph', () => {
  const graph = buildGraph(pkg);
  // Built again once the language is set: edge labels are worded as the graph is built.
  const edge = (kind: string, source: string, target: string) =>
    buildGraph(pkg).edges.find((e) => e.kind === kind && e.source === source && e.target === target);

  it('links references the way the package names them', () => {
    expect(edge('term-ref-dimension', 'term-t1', 'table-sales.orders')?.label).toBe('表术语');
    // A join whose source names an entity's table starts at that entity.
    expect(edge('join', 'entity-order', 'entity-cust')?.label).toBe('Order↔Customer');
    expect(edge('term-ref-metric', 'check-c1', 'metric-gmv')?.label).toBe('输出指标');
    expect(edge('check-binds-query', 'check-c1', 'query-q1')).toBeDefined();
    expect(edge('pack-default-metric', 'pack-shop', 'metric-gmv')).toBeDefined();
    expect(edge('check-sequence', 'check-c1', 'check-second')?.dashed).toBe(true);
    expect(buildGraph(pkg).nodes.find((n) => n.id === 'metric-gmv')?.detail).toBe('SUM(amount)');
  });

  it('keeps only the preset kinds and the edges between them', () => {
    const model = applyPreset(graph, 'data-model');
    expect(new Set(model.nodes.map((n) => n.kind))).toEqual(new Set(['entity', 'table']));
    expect(model.edges.every((e) => e.kind === 'join' || e.kind === 'entity-base-table')).toBe(true);
  });

  it('reads synonyms and scopes as the server expects them', () => {
    expect(allSynonyms({ synonyms: ['a', 'b'], synonymsZh: ['甲', 'a'], synonymsEn: ['b'] })).toEqual([
      '甲',
      'a',
      'b',
    ]);
    expect(['verifiedQueries', 'terms', 'CAUSAL_TEMPLATES'].map(scopeToUpper)).toEqual([
      'VERIFIED_QUERIES',
      'TERMS',
      'CAUSAL_TEMPLATES',
    ]);
  });
});

describe('mermaid text', () => {
  it('escapes labels before cutting them at 40 characters', () => {
    expect(escapeLabel('a<b>"c"')).toBe('a&lt;b&gt;&quot;c&quot;');
    const long = escapeLabel(`${'x'.repeat(37)}<tag>`);
    expect(long).toHaveLength(40);
    expect(long.endsWith('&lt')).toBe(true);
  });

  it('writes nodes, arrows, link styles and classes, with unique ids', () => {
    const text = toMermaid(
      {
        nodes: [
          { id: 'causal-a.b', kind: 'causal-template', label: 'gmv', metadata: {} },
          { id: 'causal-a_b', kind: 'term', label: 'x"]; click', metadata: {} },
        ],
        edges: [
          {
            id: 'e',
            kind: 'query-can-refute',
            source: 'causal-a.b',
            target: 'causal-a_b',
            label: '可反驳',
            dashed: true,
            metadata: {},
          },
        ],
      },
      'LR',
    );
    const lines = text.split('\n');
    expect(lines[0]).toBe('graph LR');
    expect(lines[1]).toBe('  causal_a_b{"gmv"}');
    expect(lines[2]).toBe('  causal_a_b_1("x&quot;]; click")');
    expect(lines[3]).toBe('  causal_a_b --x|"可反驳"| causal_a_b_1');
    expect(lines[4]).toBe('  linkStyle 0 stroke:#ef4444,stroke-width:2px,stroke-dasharray:5 5');
    expect(text).toContain('  classDef causaltemplate fill:#f59e0b');
    expect(text).toContain('  class causal_a_b_1 term');
    expect(countMermaidNodes(text)).toBe(2);
  });
});

describe('graph wording', () => {
  it('words kinds and fixed edge labels in the language in use, leaving package names alone', async () => {
    await i18n.changeLanguage('en-US');
    try {
      const graph = buildGraph(pkg);
      const labels = graph.edges.map((e) => e.label);
      expect(labels).toContain('table term');
      expect(labels).toContain('Order↔Customer');
      expect(labels.filter((l) => /[\u4e00-\u9fff]/.test(l))).toEqual([]);
      expect(kindName('causal-template')).toBe('Causal template');
    } finally {
      await i18n.changeLanguage('zh-CN');
    }
    expect(kindName('causal-template')).toBe('因果模板');
  });
});
