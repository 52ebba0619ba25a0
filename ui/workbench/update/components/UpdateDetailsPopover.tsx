import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useCloseOnOutsidePress } from '../../components/useCloseOnOutsidePress';
import type { UpdateErrorKind } from '../state/updateCheckerStore';

export interface UpdateDetailsPopoverProps {
  version: string | null;
  notes?: string | null;
  date?: string | null;
  progress?: number;
  error?: string | null;
  errorKind?: UpdateErrorKind | null;
  actionLabel: string;
  onAction: () => void;
  onRetry?: () => void;
  onIgnore?: () => void;
  onClose: () => void;
}

/** The title of an error says what failed. */
export function errorTitleKey(kind: UpdateErrorKind | null | undefined): string {
  if (kind === 'check') return 'update:checkFailedTitle';
  if (kind === 'restart') return 'update:restartFailedTitle';
  return 'update:errorTitle';
}

function localDate(date: string): string {
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? date : parsed.toLocaleDateString();
}

export function UpdateDetailsPopover(props: UpdateDetailsPopoverProps) {
  const { t } = useTranslation();
  const holder = useRef<HTMLDivElement>(null);
  useCloseOnOutsidePress(true, holder, (open) => {
    if (!open) props.onClose();
  });
  const failed = Boolean(props.error);
  const progress = props.progress ?? -1;
  return (
    <div className="wb-update-popover" ref={holder} data-testid="update-details">
      <header className="wb-update-popover-header">
        <strong>
          {failed ? t(errorTitleKey(props.errorKind)) : `${t('update:newVersion')} v${props.version ?? ''}`}
        </strong>
        {!failed && props.date && <span className="wb-update-date">{localDate(props.date)}</span>}
      </header>
      {failed && <p className="wb-update-error">{props.error}</p>}
      {!failed && progress >= 0 && (
        <div className="wb-update-progress" data-testid="update-details-progress">
          <div className="wb-update-progress-bar">
            <div style={{ width: `${progress}%` }} />
          </div>
          <span>{progress}%</span>
        </div>
      )}
      {props.notes && <div className="wb-update-notes">{props.notes}</div>}
      <footer className="wb-update-popover-footer">
        {failed && props.onRetry ? (
          <>
            <button type="button" onClick={props.onRetry}>
              {t('update:retry')}
            </button>
            {props.onIgnore && (
              <button type="button" onClick={props.onIgnore}>
                {t('update:ignore')}
              </button>
            )}
          </>
        ) : (
          <button type="button" className="wb-update-action" onClick={props.onAction}>
            {props.actionLabel}
          </button>
        )}
      </footer>
    </div>
  );
}
