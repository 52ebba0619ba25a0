import { useTranslation } from 'react-i18next';
import { Icon } from './icons';

export interface EmptyStateProps {
  hasConnection: boolean;
  onAddConnection: () => void;
  onNewFile: () => void;
}

export function EmptyState({ hasConnection, onAddConnection, onNewFile }: EmptyStateProps) {
  const { t } = useTranslation('app');
  return (
    <div className="wb-empty" data-testid="empty-state">
      <Icon name="logo" size={48} />
      <h1>{t('welcome')}</h1>
      {hasConnection ? (
        <>
          <p>{t('openOrCreateFile')}</p>
          <button
            type="button"
            className="wb-primary-button"
            data-testid="empty-state-new-file"
            onClick={onNewFile}
          >
            {t('newFile')}
          </button>
        </>
      ) : (
        <>
          <p>{t('addConnectionToStart')}</p>
          <button
            type="button"
            className="wb-primary-button"
            data-testid="empty-state-add-connection"
            onClick={onAddConnection}
          >
            {t('addConnection')}
          </button>
        </>
      )}
      <div className="wb-shortcuts">
        <kbd>⌥ + N</kbd>
        <span>{t('shortcutNewFile')}</span>
        <kbd>⌘ + Enter</kbd>
        <span>{t('shortcutExecute')}</span>
        <kbd>⌥ + K</kbd>
        <span>{t('shortcutCommand')}</span>
      </div>
    </div>
  );
}
