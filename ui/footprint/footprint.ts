import { groupConnectionsByCountry, type CountryFootprint } from '../workbench/regions';

export type { CountryFootprint };

export interface FootprintSummary<C> {
  footprints: Map<string, CountryFootprint<C>>;
  countryCount: number;
  connectionCount: number;
}

/** The countries covered by the whole connection list, and its total size for the header. */
export function summarise<C extends { endpoint: string }>(connections: readonly C[]): FootprintSummary<C> {
  const footprints = groupConnectionsByCountry(connections);
  return { footprints, countryCount: footprints.size, connectionCount: connections.length };
}

/** A region label as the tooltip shows it: the text of its first parentheses, when it has some. */
export function shortRegion(label: string): string {
  const m = /[（(]([^）)]*)[）)]/.exec(label);
  return m ? m[1]! : label;
}

export type CountryStyle = 'selected' | 'covered' | 'hover' | 'idle';

export function countryStyle(
  id: string,
  covered: boolean,
  selected: string | null,
  hovered: string | null,
): CountryStyle {
  if (selected === id) return 'selected';
  if (covered) return 'covered';
  if (hovered === id) return 'hover';
  return 'idle';
}

/** The selection after a click: covered countries toggle; others leave it as it was. */
export function nextSelection(id: string, covered: boolean, selected: string | null): string | null {
  if (!covered) return selected;
  return selected === id ? null : id;
}

export const TOOLTIP_WIDTH = 180;

export interface TooltipBox {
  left: number;
  top: number;
  width?: number;
}

/**
 * Where the tooltip goes, in pixels of the card, for a pointer at (px, py) pixels of the card:
 * right of and above the pointer, flipped to its left near the right edge and below it near the
 * top, and always kept inside the card.
 */
export function tooltipPosition(
  px: number,
  py: number,
  cardWidth: number,
  cardHeight: number,
  tooltipHeight: number,
): TooltipBox & { width: number } {
  // A narrow sidebar gets a narrower tooltip rather than one that leaves the card.
  const width = Math.min(TOOLTIP_WIDTH, cardWidth);
  let left = px + 8;
  if (left + TOOLTIP_WIDTH > cardWidth) left = px - TOOLTIP_WIDTH - 8;
  left = Math.max(0, Math.min(left, cardWidth - width));
  let top = py - 10 - tooltipHeight;
  if (top < 0) top = py + 12;
  top = Math.max(0, Math.min(top, cardHeight - tooltipHeight));
  return { left, top, width };
}
