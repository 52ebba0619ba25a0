import { useTranslation } from 'react-i18next';
import { isNewConversationTitle, type Conversation } from '../state/conversationStore';

function StatusIcon({ status }: { status: Conversation['status'] }) {
  if (status === 'running')
    return <span className="orrin-status orrin-status-running" aria-label="running" />;
  if (status === 'error') return <span className="orrin-status orrin-status-error">!</span>;
  return <span className="orrin-status orrin-status-done">✓</span>;
}

function messageCount(c: Conversation): number {
  const remote = c.serverSessionSnapshot?.messageCount;
  return typeof remote === 'number' ? remote : c.messages.length;
}

/** The conversations, newest first: the history list of the side panel and the quest list. */
export function ConversationList({
  conversations,
  activeId,
  onSelect,
  onDelete,
  testId,
}: {
  conversations: readonly Conversation[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  testId: string;
}) {
  const { t } = useTranslation('assistant');
  if (conversations.length === 0) return <div className="orrin-list-empty">{t('noHistory')}</div>;
  return (
    <ul className="orrin-list">
      {conversations.map((c) => (
        <li
          key={c.id}
          className={`orrin-list-item ${c.id === activeId ? 'active' : ''}`}
          data-testid={testId}
          data-conversation-id={c.id}
          onClick={() => onSelect(c.id)}
        >
          <span className="orrin-list-mode" aria-hidden="true">
            {c.mode === 'agent' ? '⚙' : '💬'}
          </span>
          <span className="orrin-list-main">
            <span className="orrin-list-title">
              {isNewConversationTitle(c.title) ? t('newConversation') : c.title}
            </span>
            <span className="orrin-list-meta">
              <StatusIcon status={c.status} />
              {t('messageCount', { count: messageCount(c) })}
              {c.mode === 'agent' && <span className="orrin-badge">Agent</span>}
            </span>
          </span>
          <button
            type="button"
            className="orrin-list-delete"
            title={t('deleteConversation')}
            aria-label={t('deleteConversation')}
            data-testid="ai-delete-conversation"
            onClick={(e) => {
              e.stopPropagation();
              onDelete(c.id);
            }}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
