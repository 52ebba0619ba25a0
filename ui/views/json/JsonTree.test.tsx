import { describe, expect, it, afterEach } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { collapsedPreview, JSON_TREE_CHUNK, JsonTree } from './JsonTree';

afterEach(cleanup);

const sample = { name: '张三', tags: ['a', 'b'], nested: { deep: { deeper: 1 } }, flag: true, none: null };

function text(): string {
  return screen.getByTestId('json-tree').textContent ?? '';
}

describe('collapsedPreview', () => {
  it.each([
    [[1, 2, 3], 'Array(3)'],
    [[], 'Array(0)'],
    [{ a: 1, b: 2 }, 'Object {a, b}'],
    [{ a: 1, b: 2, c: 3 }, 'Object {a, b, c}'],
    [{ a: 1, b: 2, c: 3, d: 4 }, 'Object {a, b, c...}'],
  ])('%j previews as %s', (value, expected) => {
    expect(collapsedPreview(value)).toBe(expected);
  });
});

describe('JsonTree', () => {
  it.each([
    // depth 0 collapses the root itself
    [0, ['{Object {name, tags, nested...}}'], ['"name"']],
    // depth 1 opens the root only; members that are containers stay collapsed
    [1, ['"name": "张三",', '"tags": [Array(2)],', '"nested": {Object {deep}}'], ['"deep"']],
    // depth 2 (the default) opens one more level
    [2, ['"tags": ⟦⟧ [', '"a",', '"deep": {Object {deeper}}'], ['"deeper"']],
    [99, ['"deeper": 1'], ['Object {']],
  ])('expandDepth %i shows %j and hides %j', (depth, shown, hidden) => {
    render(<JsonTree value={sample} expandDepth={depth} />);
    const all = text();
    for (const part of shown) expect(all).toContain(part);
    for (const part of hidden) expect(all).not.toContain(part);
  });

  it('renders leaves by kind: null in italics, strings quoted, numbers and booleans bare', () => {
    render(<JsonTree value={{ s: 'x"y', n: -1.5, b: false, z: null }} expandDepth={1} />);
    expect(text()).toContain('"s": "x\\"y",');
    expect(text()).toContain('"n": -1.5,');
    expect(text()).toContain('"b": false,');
    expect(text()).toContain('"z": null');
    expect(screen.getByText('null').className).toContain('json-null');
  });

  it('toggles a node on a click and keeps the choice until the depth changes', () => {
    const { rerender } = render(<JsonTree value={sample} expandDepth={1} />);
    const nested = () =>
      screen.getAllByTestId('json-node').find((n) => n.textContent?.startsWith('▸"nested"'));
    fireEvent.click(nested()!);
    expect(text()).toContain('"deep": {Object {deeper}}');
    // Collapsing the root hides everything, opening it again keeps the member's own choice.
    const root = screen.getAllByTestId('json-node')[0]!;
    fireEvent.click(root);
    expect(text()).not.toContain('"deep"');
    fireEvent.click(screen.getAllByTestId('json-node')[0]!);
    expect(text()).toContain('"deep": {Object {deeper}}');
    // A new level starts over from the new depth.
    rerender(<JsonTree value={sample} expandDepth={0} />);
    expect(text()).not.toContain('"name"');
    rerender(<JsonTree value={sample} expandDepth={1} />);
    expect(text()).not.toContain('"deep"');
  });

  it('shows long arrays in chunks with a line that reveals more', () => {
    const items = Array.from({ length: JSON_TREE_CHUNK * 2 + 5 }, (_, i) => i);
    render(<JsonTree value={items} expandDepth={1} />);
    const leafCount = () => screen.getAllByTestId('json-node').length - 1;
    expect(leafCount()).toBe(JSON_TREE_CHUNK);
    fireEvent.click(screen.getByTestId('json-show-more'));
    expect(leafCount()).toBe(JSON_TREE_CHUNK * 2);
    fireEvent.click(screen.getByTestId('json-show-more'));
    expect(leafCount()).toBe(items.length);
    expect(screen.queryByTestId('json-show-more')).toBeNull();
    // The last element carries no comma, every other one does.
    expect(text()).toContain(`${items.length - 2},${items.length - 1}]`);
  });

  it('renders a bare value as a single leaf', () => {
    render(<JsonTree value="plain" />);
    expect(text()).toBe('"plain"');
  });
});
