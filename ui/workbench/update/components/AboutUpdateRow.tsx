import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useUpdateChecker } from '../state/useUpdateChecker';
import { errorTitleKey } from './UpdateDetailsPopover';
import './update.css';

/** The about section's update row: one control per state, only inside the shell. */
export function AboutUpdateRow() {
  const { t } = useTranslation();
  const u = useUpdateChecker();
  const [details, setDetails] = useState(false);
  if (!u.isDesktopShell) return null;

  let control;
  switch (u.status) {
    case 'checking':
      control = (
        <button type="button" disabled className="wb-update-row-busy">
          <span className="wb-update-spinner" /> {t('update:checking')}
        </button>
      );
      break;
    case 'idle':
      control = (
        <button type="button" className="wb-link" onClick={() => void u.checkForUpdate()}>
          {t('update:checkNow')}
        </button>
      );
      break;
    case 'upToDate':
      control = (
        <span className="wb-update-ok">
          <span aria-hidden="true">✓</span> {t('update:upToDate')}
        </span>
      );
      break;
    case 'available':
      control = (
        <button type="button" className="wb-link" onClick={() => void u.downloadAndInstall()}>
          {`v${u.newVersion ?? ''} ${t('update:available')}`}
        </button>
      );
      break;
    case 'downloading':
      control = (
        <span className="wb-update-row-busy">
          <span className="wb-update-spinner" />{' '}
          {u.downloadProgress > 0 ? `${u.downloadProgress}%` : t('update:downloading')}
        </span>
      );
      break;
    case 'ready':
      control = (
        <button type="button" className="wb-link" onClick={() => void u.restartToUpdate()}>
          {t('update:restart')}
        </button>
      );
      break;
    case 'error':
      control = (
        <span className="wb-update-row-error">
          <button type="button" className="wb-link warning" onClick={() => setDetails((d) => !d)}>
            ⚠ {t(errorTitleKey(u.errorKind))}
          </button>
          {details && (
            <span className="wb-update-row-details">
              <button type="button" className="wb-link" onClick={() => void u.downloadAndInstall()}>
                {t('update:retry')}
              </button>
              <span className="wb-update-separator">|</span>
              <button type="button" className="wb-link" onClick={u.ignoreVersion}>
                {t('update:ignore')}
              </button>
              <span className="wb-update-row-message" title={u.errorMessage ?? ''}>
                {u.errorMessage}
              </span>
            </span>
          )}
        </span>
      );
      break;
  }
  return (
    <div className="wb-update-row" data-testid="about-update-row" data-status={u.status}>
      <span>{t('update:checkForUpdates')}</span>
      {control}
    </div>
  );
}
