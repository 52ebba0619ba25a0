import { describe, expect, it } from 'vitest';
import { decodeLabel, escapeMermaidLabel, mermaidDiagramId, safeProvenanceMermaid } from './mermaid';

describe('Mermaid labels', () => {
  it.each([
    ['plain text', 100, 'plain text'],
    ['a "quoted" <b>', 100, 'a #quot;quoted#quot; #lt;b#gt;'],
    ['x & y # z | w ; `v` \\', 100, 'x #amp; y #35; z #124; w #59; #96;v#96; #92;'],
    ['line\nbreak\ttab', 100, 'line break tab'],
    // Escaped first, then cut: the cut never leaves half an entity behind.
    ['abcdefgh"ij', 10, 'abcdefgh...'],
    ['abcd"efgh', 10, 'abcd#quot;...'],
    // Characters, not UTF-16 halves.
    ['😀😀😀', 2, '😀😀...'],
  ])('%j cut at %d → %j', (label, limit, expected) => {
    expect(escapeMermaidLabel(label, limit)).toBe(expected);
  });

  it.each([
    ['#quot;x#quot;', '"x"'],
    ['&lt;img&gt;', '<img>'],
    ['#35;', '#'],
    ['&#60;', '<'],
    // One pass: a text that was itself an entity code stays text.
    ['#35;quot#59;', '#quot;'],
    ['#unknown;', '#unknown;'],
  ])('decodes %j → %j', (raw, expected) => {
    expect(decodeLabel(raw)).toBe(expected);
  });
});

describe('provenance diagram text', () => {
  it('keeps the lines of a provenance diagram, fences removed', () => {
    const text = [
      '```mermaid',
      'flowchart TD',
      '  n0(("问题: 为什么 GMV 下降了？"))',
      '  n1{"假设: 按渠道拆分"}',
      '  n2["查询: SELECT channel FROM orders"]',
      '  n0 -->|"拆解"| n1',
      '  n1 --> n2',
      '```',
    ].join('\n');
    expect(safeProvenanceMermaid(text)).toBe(
      [
        'flowchart TD',
        '  n0(("问题: 为什么 GMV 下降了？"))',
        '  n1{"假设: 按渠道拆分"}',
        '  n2["查询: SELECT channel FROM orders"]',
        '  n0 -->|"拆解"| n1',
        '  n1 --> n2',
      ].join('\n'),
    );
  });

  it('drops interactions, directives and styles, and escapes what labels carry', () => {
    const text = [
      '%%{init: {"securityLevel": "loose"}}%%',
      'graph TD',
      '  question["&lt;img src=x onerror=alert(1)&gt; #quot;"]',
      '  click question call alert(1)',
      '  click question "javascript:alert(1)"',
      '  click["x"]',
      '  style question fill:url(javascript:alert(1))',
      '  classDef evil fill:#f00',
      '  subgraph s',
      '  end',
      '  question --> click',
      '  question -->|"a"| evidence_1',
      '  question["unclosed"}',
    ].join('\n');
    expect(safeProvenanceMermaid(text)).toBe(
      [
        'graph TD',
        '  question["#lt;img src=x onerror=alert(1)#gt; #quot;"]',
        '  question -->|"a"| evidence_1',
      ].join('\n'),
    );
  });

  it.each([[''], ['sequenceDiagram\n  A->>B: hi'], ['click n0 call alert(1)']])(
    'gives nothing for %j',
    (text) => {
      expect(safeProvenanceMermaid(text)).toBe('');
    },
  );

  it.each([
    ['agent-123', 'mermaid-agent-123'],
    ['a.b/c d', 'mermaid-a_b_c_d'],
  ])('diagram id of %j', (id, expected) => {
    expect(mermaidDiagramId(id)).toBe(expected);
  });
});
