import { ColumnStore, isColumnMessage, type ColumnMessage } from './columnTransfer';
import type { SortDirection } from './columnSort';

export interface SortRequest {
  type: 'sort';
  /** A column posted before with `postColumns`. */
  column: string;
  direction: SortDirection;
}

// Sorting a large column takes seconds in the Chinese collation; here it keeps the page responsive.
const scope = self as unknown as Worker;
const columns = new ColumnStore(true);
scope.onmessage = (event: MessageEvent<SortRequest | ColumnMessage>) => {
  const message = event.data;
  if (isColumnMessage(message)) {
    columns.receive(message);
    return;
  }
  const order = columns.sort(message.column, message.direction);
  scope.postMessage(order, [order.buffer]);
};
