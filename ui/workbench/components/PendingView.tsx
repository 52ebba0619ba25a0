import { useTranslation } from 'react-i18next';

/** What a tab shows while its view has not been built into the workbench. */
export function PendingView({ title }: { title: string }) {
  const { t } = useTranslation('workbench');
  return (
    <div className="wb-notice" data-testid="view-pending">
      <h2>{title}</h2>
      <p>{t('viewPending')}</p>
    </div>
  );
}
