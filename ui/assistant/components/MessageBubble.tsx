import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { TraceView } from '../agent/components/TraceView';
import { MarkdownView } from '../markdown/MarkdownView';
import type { ExecutionTrace } from '../trace/types';
import type { ConversationMessage } from '../state/conversationStore';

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
  const { t } = useTranslation('assistant');
  const trace = isTrace(message.executionTrace) ? message.executionTrace : undefined;
  if (message.role === 'user') {
    return (
      <div className="orrin-message orrin-message-user">
        <div className="orrin-message-label">{t('userLabel')}</div>
        <div className="orrin-bubble orrin-bubble-user" data-testid="ai-message-user">
          {message.content}
        </div>
      </div>
    );
  }
  return (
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
        <MarkdownView text={message.content} onInsertSql={onInsertSql} />
        {typeof message.confirmationNote === 'string' && (
          <p>
            <em>{message.confirmationNote}</em>
          </p>
        )}
      </div>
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
  );
});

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
