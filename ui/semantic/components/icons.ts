import type { NodeKind } from '../model/graph';

/** A 24-pixel outline icon per node kind, as SVG text (also what "copy icon" copies). */
const PATHS: Record<NodeKind, string> = {
  pack: '<rect x="3" y="7" width="18" height="13" rx="2"/><path d="M8 7V4h8v3"/>',
  table: '<rect x="3" y="4" width="18" height="16" rx="1"/><path d="M3 10h18M3 15h18M9 4v16"/>',
  entity: '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 4-6 8-6s8 2 8 6"/>',
  metric: '<path d="M4 20V10M10 20V4M16 20v-7M22 20H2"/>',
  term: '<path d="M4 6h16M4 12h10M4 18h13"/>',
  scenario: '<path d="M5 4h14v16l-7-4-7 4z"/>',
  'causal-template': '<path d="M12 3l9 9-9 9-9-9z"/>',
  'verified-query': '<circle cx="11" cy="11" r="6"/><path d="M16 16l5 5M8.5 11l2 2 3.5-4"/>',
  'hypothesis-template':
    '<path d="M9 9a3 3 0 1 1 4 2.8c-.8.4-1 1-1 2.2M12 18h.01"/><circle cx="12" cy="12" r="10"/>',
  check: '<rect x="3" y="3" width="18" height="18" rx="3"/><path d="M8 12l3 3 5-6"/>',
  interface: '<path d="M8 4L3 12l5 8M16 4l5 8-5 8"/>',
  'dimension-ref': '<path d="M12 3v18M3 12h18"/><circle cx="12" cy="12" r="4"/>',
};

export function kindIconSvg(kind: NodeKind, color = 'currentColor'): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="${color}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${PATHS[kind]}</svg>`;
}

export function kindIconDataUrl(kind: NodeKind, color: string): string {
  return `data:image/svg+xml;utf8,${encodeURIComponent(kindIconSvg(kind, color))}`;
}
