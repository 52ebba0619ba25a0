import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBackendStore } from '../state/backendStore';

/** Shown when the desktop shell reports that its local backend service has ended. */
export function BackendStoppedBanner() {
  const { t } = useTranslation('backendState');
  const backend = useBackendStore((s) => s.backend);
  const followShell = useBackendStore((s) => s.followShell);
  const restartApplication = useBackendStore((s) => s.restartApplication);
  const [restarting, setRestarting] = useState(false);
  useEffect(() => followShell(), [followShell]);
  if (backend.phase !== 'stopped') return null;
  const restart = () => {
    setRestarting(true);
    restartApplication().catch((error: unknown) => {
      console.error('Restart failed:', error);
      setRestarting(false);
    });
  };
  return (
    <div className="wb-backend-banner" role="alert" data-testid="backend-stopped-banner">
      <span>
        {t('stopped')}
        {backend.status && (
          <span className="wb-backend-banner-detail">{t('stoppedStatus', { status: backend.status })}</span>
        )}
      </span>
      <button type="button" data-testid="backend-restart" disabled={restarting} onClick={restart}>
        {restarting ? t('restarting') : t('restart')}
      </button>
    </div>
  );
}
