/**
 * The provenance diagram text comes from the server, which quotes and escapes every label. The
 * page does not rely on that alone: before the text reaches Mermaid it is rebuilt from the lines
 * a provenance diagram consists of (the header, nodes with quoted labels, links with quoted
 * labels). Everything else — click callbacks, init directives, styles, subgraphs — is dropped,
 * and every label is escaped again before it is cut.
 */

const HEADER = /^(graph|flowchart)\s+(TD|TB|LR|RL|BT)\s*;?$/;
const ID = '[A-Za-z][A-Za-z0-9_-]*';
const NODE = new RegExp(
  `^(${ID})\\s*(\\(\\(|\\{\\{|\\(\\[|\\[\\[|\\[|\\{|\\()"([^"]*)"(\\)\\)|\\}\\}|\\]\\)|\\]\\]|\\]|\\}|\\))$`,
);
const EDGE = new RegExp(`^(${ID})\\s*(-->|==>|-\\.->|--x|---)\\s*(?:\\|"([^"]*)"\\|)?\\s*(${ID})$`);
const CLOSE: Record<string, string> = {
  '((': '))',
  '{{': '}}',
  '([': '])',
  '[[': ']]',
  '[': ']',
  '{': '}',
  '(': ')',
};
// Words Mermaid reads as statements: never node ids of ours.
const RESERVED = new Set([
  'click',
  'call',
  'callback',
  'href',
  'style',
  'classdef',
  'class',
  'linkstyle',
  'subgraph',
  'end',
  'graph',
  'flowchart',
  'direction',
]);

export const LABEL_LIMIT = 120;

const NAMED: Record<string, string> = { quot: '"', lt: '<', gt: '>', amp: '&' };

/** The server's entity codes (Mermaid's `#quot;` or HTML's `&quot;`, named or numbered) read back as characters. */
export function decodeLabel(label: string): string {
  return label.replace(/[#&](?:#?(\d{1,6})|([a-z]+));/g, (whole: string, num?: string, name?: string) => {
    if (num !== undefined) {
      const code = Number(num);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return (name && NAMED[name]) ?? whole;
  });
}

function escapeChar(c: string): string {
  switch (c) {
    case '"':
      return '#quot;';
    case '<':
      return '#lt;';
    case '>':
      return '#gt;';
    case '&':
      return '#amp;';
    case '#':
      return '#35;';
    case '`':
      return '#96;';
    case '|':
      return '#124;';
    case ';':
      return '#59;';
    case '\\':
      return '#92;';
    default:
      return c.codePointAt(0)! < 0x20 || c === '\u007f' ? ' ' : c;
  }
}

/**
 * A label ready to stand between double quotes: escaped first, then cut to `limit` characters of
 * the escaped text — never inside an entity code, which would leave a stray "#" or "&".
 */
export function escapeMermaidLabel(label: string, limit = LABEL_LIMIT): string {
  const units = Array.from(label).map(escapeChar);
  const size = (u: string) => Array.from(u).length;
  const total = units.reduce((n, u) => n + size(u), 0);
  if (total <= limit) return units.join('');
  let out = '';
  let used = 0;
  for (const u of units) {
    if (used + size(u) > limit) break;
    out += u;
    used += size(u);
  }
  return `${out}...`;
}

/** Fence lines (```mermaid and ```) are not diagram text. */
export function stripFence(text: string): string {
  return text
    .split(/\r?\n/)
    .filter((line) => !/^\s*```/.test(line))
    .join('\n');
}

/** The diagram rebuilt from its known lines; empty when the text is not a flowchart. */
export function safeProvenanceMermaid(raw: string): string {
  const lines = stripFence(raw)
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('%%'));
  const header = lines.shift();
  const head = header ? HEADER.exec(header) : null;
  if (!head) return '';
  const out = [`${head[1]} ${head[2]}`];
  const usable = (id: string) => !RESERVED.has(id.toLowerCase());
  for (const line of lines) {
    const node = NODE.exec(line);
    if (node) {
      const [, id, open, label, close] = node;
      if (id && open && close === CLOSE[open] && usable(id))
        out.push(`  ${id}${open}"${escapeMermaidLabel(decodeLabel(label ?? ''))}"${close}`);
      continue;
    }
    const edge = EDGE.exec(line);
    if (edge) {
      const [, from, arrow, label, to] = edge;
      if (from && to && usable(from) && usable(to))
        out.push(
          label === undefined
            ? `  ${from} ${arrow} ${to}`
            : `  ${from} ${arrow}|"${escapeMermaidLabel(decodeLabel(label), 40)}"| ${to}`,
        );
    }
  }
  return out.join('\n');
}

/** The element id Mermaid renders under: the session id with anything but letters, digits, - and _ replaced. */
export function mermaidDiagramId(sessionId: string): string {
  return `mermaid-${sessionId.replace(/[^A-Za-z0-9_-]/g, '_')}`;
}
