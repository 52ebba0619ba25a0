import { describe, expect, it } from 'vitest';
import type { NodeKind } from '../model/graph';
import { resolveLayout } from './choose';
import { flowLayout } from './flow';
import { focusLayout } from './focus';
import { forceLayout } from './force';
import { structuredLayout } from './structured';
import { seededRandom, type LayoutEdgeIn, type LayoutNodeIn, type Placed } from './types';

function node(kind: NodeKind, id: string, table?: string): LayoutNodeIn {
  return { id, kind, label: id.replace(/^[a-z]+-/, ''), metadata: table ? { table } : {} };
}

function edge(source: string, target: string): LayoutEdgeIn {
  return { id: `${source}->${target}`, source, target };
}

/** A small package: a pack, three tables with their entities and metrics, terms and a scenario. */
function fixture() {
  const nodes: LayoutNodeIn[] = [
    node('pack', 'pack-shop'),
    node('table', 'table-orders'),
    node('table', 'table-customers'),
    node('table', 'table-products'),
    node('entity', 'entity-order', 'orders'),
    node('entity', 'entity-customer', 'customers'),
    node('metric', 'metric-gmv', 'orders'),
    node('metric', 'metric-count', 'orders'),
    node('metric', 'metric-customers', 'customers'),
    node('term', 'term-gmv'),
    node('scenario', 'scenario-drop'),
    node('dimension-ref', 'dim-channel'),
  ];
  const edges: LayoutEdgeIn[] = [
    edge('entity-order', 'table-orders'),
    edge('entity-customer', 'table-customers'),
    edge('metric-gmv', 'table-orders'),
    edge('metric-count', 'table-orders'),
    edge('metric-customers', 'table-customers'),
    edge('term-gmv', 'metric-gmv'),
    edge('scenario-drop', 'metric-count'),
    edge('pack-shop', 'dim-channel'),
    edge('pack-shop', 'table-orders'),
    edge('entity-order', 'entity-customer'),
  ];
  return { nodes, edges };
}

/** A chain of n nodes of mixed kinds. */
function chain(n: number) {
  const kinds: NodeKind[] = ['entity', 'metric', 'term', 'table', 'scenario'];
  const nodes = Array.from({ length: n }, (_, i) => node(kinds[i % kinds.length] ?? 'term', `n-${i}`));
  const edges = nodes.slice(1).map((m, i) => edge(nodes[i]?.id ?? '', m.id));
  return { nodes, edges };
}

function overlaps(nodes: Placed<LayoutNodeIn>[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < nodes.length; i++)
    for (let j = i + 1; j < nodes.length; j++) {
      const a = nodes[i]!;
      const b = nodes[j]!;
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
        out.push(`${a.id} × ${b.id}`);
    }
  return out;
}

function everyNodePlaced(input: { nodes: LayoutNodeIn[] }, placed: Placed<LayoutNodeIn>[]) {
  expect(placed.map((n) => n.id).sort()).toEqual(input.nodes.map((n) => n.id).sort());
  for (const n of placed) {
    expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
    expect(n.width).toBeGreaterThan(0);
  }
}

describe('choosing the layout', () => {
  it.each([
    ['auto', 'overview', 10, null, 'structured'],
    ['auto', 'data-model', 10, null, 'structured'],
    ['auto', 'analysis', 10, null, 'flow'],
    ['auto', 'custom', 80, null, 'force'],
    ['auto', 'custom', 81, null, 'structured'],
    ['force', 'overview', 81, null, 'structured'],
    ['auto', 'metric-semantic', 10, null, 'structured'],
    ['auto', 'metric-semantic', 10, 'metric-a', 'focus'],
    ['focus', 'overview', 10, null, 'structured'],
    ['focus', 'overview', 10, 'n-1', 'focus'],
    ['sideways', 'analysis', 10, null, 'structured'],
  ] as const)('%s with %s, %i nodes, selection %s gives %s', (mode, preset, count, selected, expected) => {
    expect(resolveLayout(mode, preset, count, selected)).toBe(expected);
  });
});

describe('structured layout', () => {
  it('places every node without overlaps, tables in a row with entities above and metrics below', () => {
    const input = fixture();
    const { nodes } = structuredLayout(input, { viewportWidth: 800 });
    everyNodePlaced(input, nodes);
    expect(overlaps(nodes)).toEqual([]);
    const at = (id: string) => nodes.find((n) => n.id === id)!;
    const K = 800 / 3;
    expect(at('table-customers')).toMatchObject({ x: K, y: 0 });
    expect(at('pack-shop')).toMatchObject({ x: K, y: -360 });
    expect(at('metric-count')).toMatchObject({ x: 80, y: 180 });
    expect(at('entity-customer')).toMatchObject({ x: K, y: -120 });
    expect(at('term-gmv')).toMatchObject({ x: -160, y: 80 });
  });

  it('uses a wider row gap and larger offsets above 20 nodes, and column spacing of at least 200', () => {
    const input = fixture();
    for (let i = 0; i < 9; i++) input.nodes.push(node('table', `table-extra${i}`));
    input.nodes.push(node('term', 'term-second'));
    input.edges.push(edge('term-second', 'metric-gmv'));
    const { nodes } = structuredLayout(input, { viewportWidth: 800 });
    const at = (id: string) => nodes.find((n) => n.id === id)!;
    expect(input.nodes.length).toBeGreaterThan(20);
    expect(at('table-customers').x).toBe(200);
    expect(at('entity-order').y).toBe(-180);
    // Two terms on the same metric: the second moves by (40, 40).
    expect(at('term-gmv')).toMatchObject({ x: -240, y: 180 - 60 });
    expect(at('term-second')).toMatchObject({ x: -200, y: 180 - 60 + 40 });
  });

  it('shows entities and metrics whose table has no node', () => {
    const input = {
      nodes: [
        node('metric', 'metric-a', 'orders'),
        node('metric', 'metric-b', 'orders'),
        node('metric', 'metric-c', 'users'),
        node('term', 'term-a'),
      ],
      edges: [edge('term-a', 'metric-a')],
    };
    const { nodes } = structuredLayout(input, {});
    everyNodePlaced(input, nodes);
    expect(overlaps(nodes)).toEqual([]);
  });
});

describe('flow layout', () => {
  it('places every node left to right without overlaps', () => {
    const input = fixture();
    const { nodes } = flowLayout(input);
    everyNodePlaced(input, nodes);
    expect(overlaps(nodes)).toEqual([]);
    const at = (id: string) => nodes.find((n) => n.id === id)!;
    expect(at('term-gmv').x).toBeLessThan(at('metric-gmv').x);
    expect(at('metric-gmv').x).toBeLessThan(at('table-orders').x);
  });
});

describe('force layout', () => {
  it('repeats itself with the same seed and differs with another', () => {
    const input = chain(30);
    const a = forceLayout(input, { random: seededRandom(7) }).nodes;
    const b = forceLayout(input, { random: seededRandom(7) }).nodes;
    const c = forceLayout(input, { random: seededRandom(8) }).nodes;
    everyNodePlaced(input, a);
    expect(a).toEqual(b);
    expect(a).not.toEqual(c);
  });

  it('hands graphs above 80 nodes to the structured layout', () => {
    const big = chain(81);
    expect(forceLayout(big, { random: seededRandom(1) }).nodes).toEqual(structuredLayout(big, {}).nodes);
    const limit = chain(80);
    expect(forceLayout(limit, { random: seededRandom(1) }).nodes).not.toEqual(
      structuredLayout(limit, {}).nodes,
    );
  });
});

describe('focus layout', () => {
  it('puts the selection in the centre, neighbours on rings and unconnected nodes outside', () => {
    const input = fixture();
    input.nodes.push(node('term', 'term-lonely'));
    const { nodes } = focusLayout(input, {
      selectedNodeId: 'table-orders',
      viewportWidth: 800,
      viewportHeight: 600,
    });
    everyNodePlaced(input, nodes);
    const at = (id: string) => nodes.find((n) => n.id === id)!;
    const dist = (id: string) => Math.hypot(at(id).x - 400, at(id).y - 300);
    expect(at('table-orders')).toMatchObject({ x: 400, y: 300 });
    // The first neighbour found sits straight above.
    expect(at('entity-order').x).toBeCloseTo(400);
    expect(at('entity-order').y).toBeCloseTo(140);
    expect(dist('metric-gmv')).toBeCloseTo(160);
    expect(dist('term-gmv')).toBeCloseTo(320);
    // Five levels (0 to 4, the last being metric-customers): the outer ring lies at 5 × 160 + 160.
    expect(dist('metric-customers')).toBeCloseTo(640);
    expect(dist('term-lonely')).toBeCloseTo(960);
    expect(dist('table-products')).toBeCloseTo(960);
  });

  it('falls back to the structured layout when the selection is not in the graph', () => {
    const input = fixture();
    expect(focusLayout(input, { selectedNodeId: 'nowhere' }).nodes).toEqual(
      structuredLayout(input, {}).nodes,
    );
  });
});
