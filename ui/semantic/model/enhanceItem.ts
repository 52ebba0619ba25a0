import { emptyPackage, type Entity, type Join, type Metric, type PackageDocs, type Term } from './document';

/** The four lists of the semantic view whose rows can be enhanced one at a time. */
export interface ItemParts {
  terms: Term;
  metrics: Metric;
  entities: Entity;
  joins: Join;
}
export type ItemPart = keyof ItemParts;

/**
 * The package sent to enhance one row: that row alone in its section, every other section
 * empty, and the pack naming the domain (so that the model knows which package it is reading).
 */
export function itemEnhancementPackage<P extends ItemPart>(
  domain: string,
  name: string,
  part: P,
  row: ItemParts[P],
): PackageDocs {
  const docs = emptyPackage();
  docs.pack = { ...docs.pack, domain, name };
  // Each part holds its own row type; the cast only joins the four cases.
  (docs as unknown as Record<ItemPart, ItemParts[ItemPart][]>)[part] = [row];
  return docs;
}

/**
 * The first returned item of the section laid over the row: what the model changed replaces the
 * row's values, the row keeps its id, and unknown fields of both are kept. No returned item
 * leaves the row as it was.
 */
export function mergeEnhancedItem<P extends ItemPart>(
  part: P,
  row: ItemParts[P],
  returned: PackageDocs,
): ItemParts[P] {
  const first = (returned as unknown as Record<ItemPart, ItemParts[ItemPart][]>)[part][0] as
    ItemParts[P] | undefined;
  if (!first) return row;
  return { ...row, ...first, id: row.id, extra: { ...row.extra, ...first.extra } };
}
