import { useToastStore, type ToastType } from '../state/toastStore';
import { useT } from '../../i18n';

const ICONS: Record<ToastType, string> = { info: 'i', success: '✓', error: '!' };

export function ToastHost() {
  const tr = useT();
  const toasts = useToastStore((s) => s.toasts);
  const removeToast = useToastStore((s) => s.removeToast);
  return (
    <div className="wb-toasts" data-testid="toast-host" aria-live="polite">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`wb-toast ${toast.type}`}
          role={toast.type === 'error' ? 'alert' : 'status'}
          data-testid="toast"
          data-toast-type={toast.type}
        >
          <span className="wb-toast-icon">{ICONS[toast.type]}</span>
          <span className="wb-toast-message">{toast.message}</span>
          <button
            type="button"
            className="wb-tab-close"
            style={{ visibility: 'visible' }}
            aria-label={tr('preview.close')}
            data-testid="toast-dismiss"
            onClick={() => removeToast(toast.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
