import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useBackendStore } from '../state/backendStore';
import './app.css';

export function App() {
  const { t } = useTranslation('common');
  const backend = useBackendStore((s) => s.backend);
  const checkHealth = useBackendStore((s) => s.checkHealth);

  useEffect(() => {
    void checkHealth();
  }, [checkHealth]);

  return (
    <main className="app-root" data-testid="app-root">
      <h1 className="app-title">{t('appName')}</h1>
      {backend.phase === 'connecting' && <p data-testid="backend-status">{t('backendConnecting')}</p>}
      {backend.phase === 'up' && (
        <p data-testid="backend-status">{t('backendVersion', { version: backend.version })}</p>
      )}
      {backend.phase === 'down' && (
        <p data-testid="backend-status" className="app-error">
          {t('backendUnavailable', { message: backend.message })}{' '}
          <button type="button" onClick={() => void checkHealth()}>
            {t('retry')}
          </button>
        </p>
      )}
    </main>
  );
}
