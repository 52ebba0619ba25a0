import { translate } from '../../i18n';
export type ConfirmVariant = 'danger' | 'warning' | 'info';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  variant?: ConfirmVariant;
  onConfirm: () => void;
  onCancel: () => void;
}

const ICON_COLOUR: Record<ConfirmVariant, string> = {
  danger: '#ef4444',
  warning: '#f59e0b',
  info: '#3b82f6',
};

/** The shared confirmation modal: backdrop, close button and cancel all cancel. */
export function ConfirmDialog({
  open,
  title,
  message,
  confirmText = translate('common.confirm'),
  cancelText = translate('common.cancel'),
  variant = 'danger',
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  if (!open) return null;
  return (
    <div
      className="wb-backdrop top"
      data-testid="confirm-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onCancel()}
    >
      <div className="wb-dialog wb-confirm" role="alertdialog" aria-modal="true" data-testid="confirm-dialog">
        <div className="wb-dialog-header">
          <span className="wb-confirm-icon" style={{ color: ICON_COLOUR[variant] }} aria-hidden="true">
            ⚠
          </span>
          <h2>{title}</h2>
          <button
            type="button"
            className="wb-icon-button"
            title={translate('common.close')}
            data-testid="confirm-close"
            onClick={onCancel}
          >
            ×
          </button>
        </div>
        <div className="wb-dialog-body wb-confirm-message">{message}</div>
        <div className="wb-dialog-footer">
          <button
            type="button"
            className="wb-secondary-button"
            data-testid="confirm-cancel"
            onClick={onCancel}
          >
            {cancelText}
          </button>
          <button
            type="button"
            className="wb-primary-button"
            style={{ background: ICON_COLOUR[variant], borderColor: ICON_COLOUR[variant] }}
            data-testid="confirm-ok"
            onClick={onConfirm}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
