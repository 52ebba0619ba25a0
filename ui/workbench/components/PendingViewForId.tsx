import { useTranslation } from 'react-i18next';
import type { TabViewProps } from './viewRegistry';
import { PendingView } from './PendingView';

/** Builds the placeholder view of one view id, titled by its catalogue entry. */
export function pendingViewFor(id: string) {
  function Pending(_props: TabViewProps) {
    const { t } = useTranslation('workbench');
    return <PendingView title={t(`views.${id}`)} />;
  }
  Pending.displayName = `Pending(${id})`;
  return Pending;
}

export function pendingPanelFor(id: string) {
  function PendingPanel() {
    const { t } = useTranslation('workbench');
    return <PendingView title={t(`views.${id}`)} />;
  }
  PendingPanel.displayName = `PendingPanel(${id})`;
  return PendingPanel;
}
