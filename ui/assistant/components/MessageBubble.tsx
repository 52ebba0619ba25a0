import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { MarkdownView } from '../markdown/MarkdownView';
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

export const MessageBubble = memo(function MessageBubble({
  message,
  onInsertSql,
}: {
  message: ConversationMessage;
  onInsertSql?: ((sql: string) => void) | undefined;
}) {
  const { t } = useTranslation('assistant');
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
      </div>
    </div>
  );
});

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
