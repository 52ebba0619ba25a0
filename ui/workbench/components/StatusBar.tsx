import { useTranslation } from 'react-i18next';
import { useBackendStore } from '../state/backendStore';
import { useCursorStore } from '../state/cursorStore';

export interface StatusBarProps {
  /** The current context's connection when it exists and is connected. */
  connection: { name: string; project: string } | null;
  activeFileName: string | null;
  historyCount: number;
}

export function StatusBar({ connection, activeFileName, historyCount }: StatusBarProps) {
  const { t } = useTranslation('common');
  const backend = useBackendStore((s) => s.backend);
  const checkHealth = useBackendStore((s) => s.checkHealth);
  // The caret of the SQL file in view; other views have none, so they show the first place.
  const line = useCursorStore((s) => (activeFileName ? s.line : 1));
  const column = useCursorStore((s) => (activeFileName ? s.column : 1));
  return (
    <footer className="wb-statusbar" data-testid="status-bar">
      <div className="wb-status-left">
        <span className={`conn-dot ${connection ? 'connected' : 'disconnected'}`} />
        <span data-testid="status-connection">{connection ? connection.name : t('notConnected')}</span>
        {connection && (
          <>
            <span>·</span>
            <span>{connection.project}</span>
          </>
        )}
      </div>
      <div className="wb-status-right">
        {backend.phase === 'connecting' && <span data-testid="backend-status">{t('backendConnecting')}</span>}
        {backend.phase === 'up' && (
          <span data-testid="backend-status">{t('backendVersion', { version: backend.version })}</span>
        )}
        {backend.phase === 'stopped' && (
          <span data-testid="backend-status" className="wb-status-error">
            {t('backendState:stopped')}
          </span>
        )}
        {backend.phase === 'down' && (
          <span data-testid="backend-status" className="wb-status-error" title={backend.message}>
            {t('backendUnavailable', { message: backend.message })}{' '}
            <button type="button" className="wb-icon-button" onClick={() => void checkHealth()}>
              {t('retry')}
            </button>
          </span>
        )}
        {activeFileName && <span data-testid="status-file">{activeFileName}</span>}
        <span data-testid="status-cursor">{t('display:cursor', { line, column })}</span>
        <span>UTF-8</span>
        <span className="wb-badge">Korvane SQL</span>
        {historyCount > 0 && <span>{t('display:queryCount', { count: historyCount })}</span>}
      </div>
    </footer>
  );
}
