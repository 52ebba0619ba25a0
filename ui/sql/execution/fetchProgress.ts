/** What the backend reports while a result is being read out. */
export interface FetchStatusRecord {
  message: string;
  boundaryPercent: number;
  rowsRead: number;
  rowsTotal: number;
}

/**
 * The overall percentage of a result download: from the boundary towards 98 in proportion to
 * the rows read, or along a saturating curve when the total is unknown.
 */
export function fetchProgressPercent(record: FetchStatusRecord): number {
  const span = 98 - record.boundaryPercent;
  const share =
    record.rowsTotal > 0 ? record.rowsRead / record.rowsTotal : 1 - Math.exp(-record.rowsRead / 50000);
  return Math.min(98, record.boundaryPercent + Math.floor(share * span));
}
