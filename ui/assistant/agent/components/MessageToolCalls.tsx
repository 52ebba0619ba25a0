import { useTranslation } from 'react-i18next';
import { ARCHIVE_TOOLS } from '../archive';
import { toolColour } from '../toolColours';
import { ArchiveCard } from './ResultCards';
import { formatTraceDuration } from './TraceView';
import { isObject, num, obj, str } from '../../trace/json';
import type { TraceToolCall } from '../../trace/types';

type CallStatus = TraceToolCall['status'];

/** A message's tool call as the card shows it, whatever form the run left it in. */
export interface MessageToolCall {
  call: TraceToolCall;
  /** The result as the card shows it: text as it is, anything else as JSON. */
  result: unknown;
}

function statusOf(value: unknown): CallStatus {
  return value === 'running' || value === 'error' || value === 'blocked' || value === 'pending'
    ? value
    : value === 'failed'
      ? 'error'
      : 'success';
}

export function messageToolCalls(value: unknown): MessageToolCall[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((raw, i) => {
    const call: TraceToolCall = {
      id: str(raw.id) ?? str(raw.toolCallId) ?? `message-tool-call-${i}`,
      tool: str(raw.tool) ?? str(raw.name) ?? 'unknown',
      args: obj(raw.args) ?? obj(raw.input) ?? obj(raw.arguments) ?? {},
      status: statusOf(raw.status),
      timestamp: num(raw.timestamp) ?? 0,
      duration: num(raw.duration),
      rawResult: raw.rawResult ?? raw.result,
      resultSummary: str(raw.resultSummary),
      error: str(raw.error),
    };
    return { call, result: raw.result ?? raw.rawResult ?? raw.resultSummary };
  });
}

/** Running, successful and failed calls, as the card's header counts them. */
export function toolCallCounts(calls: readonly MessageToolCall[]) {
  let running = 0;
  let success = 0;
  let failed = 0;
  for (const { call } of calls) {
    if (call.status === 'running' || call.status === 'pending') running++;
    else if (call.status === 'success') success++;
    else failed++;
  }
  return { running, success, failed };
}

function shown(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value, null, 2);
}

function CallCard({ entry }: { entry: MessageToolCall }) {
  const { t } = useTranslation('agentToolCalls');
  const { call, result } = entry;
  const failed = call.status === 'error' || call.status === 'blocked';
  return (
    <details className={`agent-tool-card agent-tool-${call.status}`} data-testid="message-tool-call">
      <summary className="agent-tool-head">
        <span className="agent-tool-status">{t(`status.${call.status}`)}</span>{' '}
        <b style={{ color: toolColour(call.tool) }} data-testid="message-tool-name">
          {call.tool}
        </b>
        {typeof call.duration === 'number' && <span> {formatTraceDuration(call.duration)}</span>}
      </summary>
      <div className="agent-tool-section">
        <div>{t('args')}</div>
        <pre className="agent-sql">{JSON.stringify(call.args, null, 2)}</pre>
      </div>
      {ARCHIVE_TOOLS.has(call.tool) && <ArchiveCard call={call} />}
      {result !== undefined && result !== null && result !== '' && (
        <div className="agent-tool-section">
          <div>{failed ? t('error') : t('result')}</div>
          <pre className="agent-sql">{shown(result)}</pre>
        </div>
      )}
      {call.error && (
        <div className="agent-tool-section">
          <div>{t('errorDetails')}</div>
          <pre className="agent-sql">{call.error}</pre>
        </div>
      )}
    </details>
  );
}

/** The tool calls of a message that has no steps to show them in. */
export function MessageToolCalls({ calls }: { calls: readonly MessageToolCall[] }) {
  const { t } = useTranslation('agentToolCalls');
  if (calls.length === 0) return null;
  const counts = toolCallCounts(calls);
  return (
    <details className="agent-card" data-testid="message-tool-calls">
      <summary className="agent-card-title">
        {t('title', { n: calls.length })}
        {counts.running > 0 && <span className="agent-badge"> {t('running', { n: counts.running })}</span>}
        {counts.success > 0 && <span className="agent-badge"> {t('success', { n: counts.success })}</span>}
        {counts.failed > 0 && <span className="agent-badge"> {t('failed', { n: counts.failed })}</span>}
      </summary>
      {calls.map((entry, i) => (
        <CallCard key={`${entry.call.id}-${i}`} entry={entry} />
      ))}
    </details>
  );
}
