/** How a check's detail is shown: plain text as it is, a JSON object summarised in highlights. */

export type Translate = (key: string, options?: Record<string, unknown>) => string;

export interface Highlight {
  label: string;
  value: string;
}

export type DetailSummary =
  { kind: 'text'; text: string } | { kind: 'gateway' | 'diagnosis'; highlights: Highlight[]; raw: string };

const MAX_HIGHLIGHTS = 6;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** 3600 → "1h", 120 → "2m", 90 → "90s". */
export function formatHeartbeat(seconds: number): string {
  if (seconds % 3600 === 0) return `${seconds / 3600}h`;
  if (seconds % 60 === 0) return `${seconds / 60}m`;
  return `${seconds}s`;
}

/** "lastProbe_at" → "Last Probe At"; an empty key has no words. */
export function humanizeKey(key: string): string {
  return key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[\s_-]+/)
    .filter((w) => w !== '')
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

function isSimple(value: unknown): value is string | number | boolean {
  return typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean';
}

export function diagnosisValue(value: unknown, t: Translate): string {
  if (typeof value === 'boolean') return value ? t('yes') : t('no');
  if (typeof value === 'number') return Number.isInteger(value) ? String(value) : value.toFixed(2);
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) {
    if (value.every(isSimple)) {
      const shown = value.slice(0, 3).map(String).join(', ');
      return value.length > 3 ? `${shown}${t('more', { count: value.length - 3 })}` : shown;
    }
    return t('items', { count: value.length });
  }
  if (isObject(value)) return t('fields', { count: Object.keys(value).length });
  return t('none');
}

function gatewayHighlights(g: Record<string, unknown>, t: Translate): Highlight[] {
  const out: Highlight[] = [];
  const labels = isObject(g.channelLabels) ? g.channelLabels : {};
  const label = (id: string) => (typeof labels[id] === 'string' ? (labels[id] as string) : id);
  if (typeof g.ok === 'boolean')
    out.push({ label: t('hlProbe'), value: g.ok ? t('probeOk') : t('probeAttention') });
  if (typeof g.durationMs === 'number')
    out.push({ label: t('hlDuration'), value: t('durationValue', { ms: g.durationMs }) });
  const order = Array.isArray(g.channelOrder)
    ? g.channelOrder.filter((c): c is string => typeof c === 'string')
    : isObject(g.channels)
      ? Object.keys(g.channels)
      : [];
  if (Array.isArray(g.channelOrder)) out.push({ label: t('hlChannels'), value: order.map(label).join(', ') });
  if (Array.isArray(g.agents)) {
    const names = g.agents
      .map((a) => (isObject(a) ? (a.name ?? a.agentId) : undefined))
      .filter((n): n is string => typeof n === 'string');
    out.push({ label: t('hlAgents'), value: names.join(', ') });
  }
  if (typeof g.defaultAgentId === 'string') out.push({ label: t('hlDefaultAgent'), value: g.defaultAgentId });
  if (typeof g.heartbeatSeconds === 'number')
    out.push({ label: t('hlHeartbeat'), value: formatHeartbeat(g.heartbeatSeconds) });
  if (isObject(g.channels)) {
    const channels = g.channels;
    const parts = order.slice(0, 2).map((id) => {
      const c = isObject(channels[id]) ? channels[id] : {};
      const flags = [
        c.configured ? t('configured') : t('notConfigured'),
        c.running ? t('running') : t('stopped'),
        c.connected ? t('connected') : t('disconnected'),
      ];
      return `${label(id)}: ${flags.join(', ')}`;
    });
    out.push({ label: t('hlChannelStatus'), value: parts.join(' | ') });
  }
  return out.slice(0, MAX_HIGHLIGHTS);
}

export function summariseDetail(detail: string, t: Translate): DetailSummary {
  const trimmed = detail.trim();
  if (!trimmed.startsWith('{')) return { kind: 'text', text: detail };
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return { kind: 'text', text: detail };
  }
  if (!isObject(parsed)) return { kind: 'text', text: detail };
  const raw = JSON.stringify(parsed, null, 2);
  if ('channels' in parsed || 'agents' in parsed || 'defaultAgentId' in parsed)
    return { kind: 'gateway', highlights: gatewayHighlights(parsed, t), raw };
  const highlights = Object.entries(parsed)
    .filter(([, v]) => v !== null && v !== undefined)
    .slice(0, MAX_HIGHLIGHTS)
    .map(([k, v]) => ({ label: humanizeKey(k) || t('details'), value: diagnosisValue(v, t) }));
  return { kind: 'diagnosis', highlights, raw };
}
