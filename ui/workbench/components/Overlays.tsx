import { useTranslation } from 'react-i18next';
import { useEscape } from './useEscape';

interface SlotProps {
  open: boolean;
  onClose: () => void;
}

/** Where the command palette opens; its entries and filtering come with the palette itself. */
export function CommandPaletteSlot({ open, onClose }: SlotProps) {
  const { t } = useTranslation('workbench');
  useEscape(open, onClose);
  if (!open) return null;
  return (
    <div className="wb-backdrop top" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wb-palette" role="dialog" aria-modal="true" data-testid="command-palette">
        <div className="wb-notice">
          <h2>{t('views.command-palette')}</h2>
          <p>{t('viewPending')}</p>
        </div>
      </div>
    </div>
  );
}

/** Where the connection dialog opens. */
export function ConnectionDialogSlot({ open, onClose }: SlotProps) {
  const { t } = useTranslation('workbench');
  useEscape(open, onClose);
  if (!open) return null;
  return (
    <div className="wb-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wb-dialog" role="dialog" aria-modal="true" data-testid="connection-dialog">
        <div className="wb-notice">
          <h2>{t('views.connection-dialog')}</h2>
          <p>{t('viewPending')}</p>
        </div>
      </div>
    </div>
  );
}
