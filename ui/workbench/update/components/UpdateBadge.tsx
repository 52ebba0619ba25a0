import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useUpdateChecker } from '../state/useUpdateChecker';
import { UpdateDetailsPopover } from './UpdateDetailsPopover';
import './update.css';

function ProgressRing({ percent }: { percent: number }) {
  const size = 18;
  const stroke = 2.5;
  const radius = (size - stroke) / 2;
  const circumference = 2 * Math.PI * radius;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle cx={size / 2} cy={size / 2} r={radius} strokeWidth={stroke} className="track" />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={radius}
        strokeWidth={stroke}
        className="value"
        strokeDasharray={circumference}
        strokeDashoffset={circumference * (1 - percent / 100)}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

/** The title bar's update indicator: only inside the shell, and only with something to act on. */
export function UpdateBadge() {
  const { t } = useTranslation();
  const u = useUpdateChecker();
  const [details, setDetails] = useState(false);
  if (!u.isDesktopShell) return null;
  if (u.status !== 'available' && u.status !== 'downloading' && u.status !== 'ready') return null;

  const version = u.newVersion ?? '';
  let main;
  let actionLabel = t('update:download');
  let action = () => void u.downloadAndInstall();
  if (u.status === 'available') {
    main = (
      <button
        type="button"
        className="wb-update-button"
        data-testid="update-available"
        title={t('update:downloadAndInstall', { version })}
        onClick={action}
      >
        {t('update:available')}
      </button>
    );
  } else if (u.status === 'downloading') {
    main = (
      <button type="button" className="wb-update-button" data-testid="update-downloading" disabled>
        <ProgressRing percent={u.downloadProgress} />
        {u.downloadProgress > 0 ? `${u.downloadProgress}%` : t('update:downloading')}
      </button>
    );
  } else {
    actionLabel = t('update:restart');
    action = () => void u.restartToUpdate();
    main = (
      <button
        type="button"
        className="wb-update-button"
        data-testid="update-ready"
        title={t('update:restartAndInstall')}
        onClick={action}
      >
        {t('update:restart')}
      </button>
    );
  }
  return (
    <span className="wb-update-badge">
      {main}
      <button
        type="button"
        className="wb-update-details-toggle"
        data-testid="update-details-toggle"
        title={t('update:viewDetails')}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => setDetails((open) => !open)}
      >
        ⌄
      </button>
      {details && (
        <UpdateDetailsPopover
          version={version}
          notes={u.releaseNotes}
          date={u.updateDate}
          progress={u.status === 'downloading' ? u.downloadProgress : u.status === 'ready' ? 100 : undefined}
          actionLabel={actionLabel}
          onAction={() => {
            setDetails(false);
            action();
          }}
          onClose={() => setDetails(false)}
        />
      )}
    </span>
  );
}
