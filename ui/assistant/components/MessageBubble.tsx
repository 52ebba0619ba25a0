import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { DisplayCard, StepList, TraceView } from '../agent/components/TraceView';
import { InsertSqlContext } from '../agent/components/ResultCards';
import { MessageToolCalls, messageToolCalls } from '../agent/components/MessageToolCalls';
import { MarkdownView } from '../markdown/MarkdownView';
import type { DisplayPayload, ExecutionTrace, QueryResultPayload, TraceStep } from '../trace/types';
import type { ConversationMessage } from '../state/conversationStore';
import { displayServerText } from '../../i18n/serverTexts';
import { shownMessageText } from '../state/messageText';

function clock(ts: number): string {
  const d = new Date(ts);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

const TASK_STATUS_KEYS = {
  running: 'taskRunning',
  paused: 'taskPaused',
  completed: 'taskCompleted',
  error: 'taskError',
} as const;

function isTrace(v: unknown): v is ExecutionTrace {
  return typeof v === 'object' && v !== null && Array.isArray((v as ExecutionTrace).steps);
}

export const MessageBubble = memo(function MessageBubble({
  message,
  onInsertSql,
}: {
  message: ConversationMessage;
  onInsertSql?: ((sql: string) => void) | undefined;
}) {
  // The language is read here so that a switch redraws the texts the page words itself.
  const { t } = useTranslation('assistant');
  const trace = isTrace(message.executionTrace) ? message.executionTrace : undefined;
  const ownSteps = trace ? [] : messageSteps(message.executionSteps);
  if (message.role === 'user') {
    return (
      <div className="orrin-message orrin-message-user">
        <div className="orrin-message-label">{t('userLabel')}</div>
        <div className="orrin-bubble orrin-bubble-user" data-testid="ai-message-user">
          {shownMessageText(message.content, message.contentText)}
        </div>
      </div>
    );
  }
  return (
    <InsertSqlContext.Provider value={onInsertSql}>
      <div className="orrin-message orrin-message-assistant" data-testid="ai-message-assistant">
        <div className="orrin-message-label">
          <span>AI</span>
          <span className="orrin-message-time">{clock(message.timestamp)}</span>
          {message.taskStatus && (
            <span className={`orrin-task-badge orrin-task-${message.taskStatus}`}>
              {t(TASK_STATUS_KEYS[message.taskStatus])}
            </span>
          )}
        </div>
        <div className="orrin-bubble orrin-bubble-assistant">
          <MarkdownView
            text={shownMessageText(message.content, message.contentText, displayServerText)}
            onInsertSql={onInsertSql}
          />
          {typeof message.confirmationNote === 'string' && (
            <p>
              <em data-testid="ai-confirmation-note">
                {shownMessageText(message.confirmationNote, message.confirmationNoteText)}
              </em>
            </p>
          )}
        </div>
        {/* Steps show their own tool calls; a message without any shows its calls on their own. */}
        {ownSteps.length === 0 && !(trace && trace.steps.length > 0) && (
          <MessageToolCalls calls={messageToolCalls(message.toolCalls)} />
        )}
        {!trace && (
          <RunOutput message={message} onInsertSql={onInsertSql} withResults={ownSteps.length === 0} />
        )}
        {ownSteps.length > 0 && (
          <div className="agent-section" data-testid="ai-message-steps">
            <StepList steps={ownSteps} />
          </div>
        )}
        {trace && (
          <TraceView
            trace={trace}
            defaultOpen={
              message.taskStatus === 'running' ||
              message.taskStatus === 'paused' ||
              message.taskStatus === 'completed'
            }
            hideSummary={collapse(message.content) === collapse(trace.finalSummary ?? '')}
          />
        )}
      </div>
    </InsertSqlContext.Provider>
  );
});

const STEP_STATUSES = new Set(['pending', 'running', 'completed', 'error', 'skipped', 'blocked']);

/** A message's own step list, as far as its records are steps (a restored message may carry junk). */
function messageSteps(v: unknown): TraceStep[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter(
      (s): s is TraceStep => typeof s === 'object' && s !== null && typeof (s as TraceStep).id === 'string',
    )
    .map((s) => ({
      ...s,
      description: typeof s.description === 'string' ? s.description : '',
      status: STEP_STATUSES.has(s.status) ? s.status : 'pending',
    }));
}

function isQueryResult(v: unknown): v is QueryResultPayload {
  const q = v as QueryResultPayload | undefined;
  return typeof q === 'object' && q !== null && Array.isArray(q.columns) && Array.isArray(q.rows);
}

function cellText(v: unknown): string {
  if (v === null || v === undefined) return '-';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

/**
 * What a run without a trace left on its message: its thinking, and, when it has no steps to show
 * them, its query result and result cards.
 */
function RunOutput({
  message,
  onInsertSql,
  withResults,
}: {
  message: ConversationMessage;
  onInsertSql?: ((sql: string) => void) | undefined;
  withResults: boolean;
}) {
  const { t } = useTranslation('agentTrace');
  const query = withResults && isQueryResult(message.queryResult) ? message.queryResult : undefined;
  const cards =
    withResults && Array.isArray(message.structuredResults)
      ? (message.structuredResults as DisplayPayload[]).filter(
          (d) => typeof d === 'object' && d !== null && typeof d.type === 'string',
        )
      : [];
  const thinking = typeof message.thinkingContent === 'string' ? message.thinkingContent : '';
  const thought =
    typeof message.currentThought === 'string'
      ? shownMessageText(message.currentThought, message.currentThoughtText)
      : '';
  const running = message.taskStatus === 'running';
  const columns = query ? query.columns.slice(0, 5) : [];
  const chart = withResults ? message.chartConfig : undefined;
  const chartType =
    typeof chart === 'object' &&
    chart !== null &&
    typeof (chart as { chartType?: unknown }).chartType === 'string'
      ? (chart as { chartType: string }).chartType
      : '';
  return (
    <>
      {thinking && !running && (
        <details className="orrin-thinking-block">
          <summary>{t('thinkingProcess')}</summary>
          <div>{thinking}</div>
        </details>
      )}
      {running && thought && (
        <div className="agent-muted">
          {t('thinkingNow')} {thought}
        </div>
      )}
      {query && !cards.some((c) => c.type === 'table') && (
        <div className="agent-card" data-testid="ai-query-result">
          <div className="agent-card-title">
            {t('queryResult')} <span className="agent-badge">{t('rowCount', { n: query.rowCount })}</span>
            {query.sql && onInsertSql && (
              <button
                type="button"
                data-testid="ai-query-insert-sql"
                onClick={() => onInsertSql((query.sql ?? '').trim())}
              >
                {t('insertSql')}
              </button>
            )}
          </div>
          <table>
            <thead>
              <tr>
                {columns.map((c) => (
                  <th key={c.name}>{c.name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {query.rows.slice(0, 3).map((row, i) => (
                <tr key={i}>
                  {columns.map((c) => (
                    <td key={c.name}>{cellText(row[c.name])}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {query.rows.length > 3 && (
            <div className="agent-muted">{t('moreRows', { n: query.rows.length - 3 })}</div>
          )}
        </div>
      )}
      {chartType && (
        <div className="agent-muted" data-testid="ai-chart-config">
          {t('chartOf', { type: chartType })}
        </div>
      )}
      {cards.map((d, i) => (
        <DisplayCard key={i} display={d} />
      ))}
    </>
  );
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** In chat mode, while the answer has no text yet. */
export function ThinkingBubble() {
  const { t } = useTranslation('assistant');
  return (
    <div className="orrin-message orrin-message-assistant" data-testid="ai-thinking">
      <div className="orrin-bubble orrin-bubble-assistant orrin-thinking">
        <span className="orrin-dots" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        {t('thinking')}
      </div>
    </div>
  );
}
