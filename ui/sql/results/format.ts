/** Elapsed times and durations: "850ms", "12.3s", "2m 5s". */
export function formatDuration(ms: number): string {
  const value = Math.max(0, Math.floor(ms));
  if (value < 1000) return `${value}ms`;
  if (value < 60000) return `${(value / 1000).toFixed(1)}s`;
  return `${Math.floor(value / 60000)}m ${Math.floor((value % 60000) / 1000)}s`;
}

/** "org.example.service.Foo" → "o.e.s.Foo"; names of one or two parts stay whole. */
export function shortenLogger(name: string): string {
  const parts = name.split('.');
  if (parts.length <= 2) return name;
  const last = parts[parts.length - 1] ?? '';
  return [...parts.slice(0, -1).map((p) => p.slice(0, 1)), last].join('.');
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Local wall-clock time of a log line, HH:MM:SS.mmm. */
export function formatLogTime(tsMs: number): string {
  const d = new Date(tsMs);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

/** zh-CN date and time with two-digit fields: "2026/03/07 09:05:01". */
export function formatDateTime(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
}

/** A result tab's label: the first 30 characters with white-space runs collapsed. */
export function tabLabel(sql: string, fallback: string): string {
  const collapsed = sql.replace(/\s+/g, ' ').trim();
  if (!collapsed) return fallback;
  return Array.from(collapsed).slice(0, 30).join('');
}
