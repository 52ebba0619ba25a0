import { sortOrder, type SortDirection } from './resultModel';

export interface SortRequest {
  values: unknown[];
  direction: SortDirection;
}

// Sorting a large column takes seconds in the Chinese collation; here it keeps the page responsive.
const scope = self as unknown as Worker;
scope.onmessage = (event: MessageEvent<SortRequest>) => {
  const order = Uint32Array.from(sortOrder(event.data.values, event.data.direction));
  scope.postMessage(order, [order.buffer]);
};
