import type { zh } from './catalogue.zh';

type Shape<T> = { [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };

/** Both languages share one shape, so a key missing from either fails to compile. */
export type Catalogue = Shape<typeof zh>;
