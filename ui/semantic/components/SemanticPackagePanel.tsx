import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../api/knowledgeClient';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import { useTabStore } from '../../workbench/state/tabStore';
import { loadAvailableDomains, useSemanticStore, type DomainSummary } from '../state/semanticStore';
import '../semantic.css';

/** The package list of the sidebar. */
export function SemanticPackagePanel() {
  const { t } = useTranslation('semantic');
  const version = useSemanticStore((s) => s.domainListVersion);
  const bump = useSemanticStore((s) => s.bumpDomainList);
  const openView = useTabStore((s) => s.openSemanticViewTab);
  const openWizard = useTabStore((s) => s.openSemanticWizardTab);
  const [domains, setDomains] = useState<DomainSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [deleting, setDeleting] = useState<DomainSummary | null>(null);

  const load = useCallback(() => {
    setLoading(true);
    void loadAvailableDomains().then((list) => {
      setDomains(list);
      setLoading(false);
    });
  }, []);

  useEffect(() => {
    let live = true;
    void loadAvailableDomains().then((list) => {
      if (!live) return;
      setDomains(list);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [version]);

  const confirmDelete = async () => {
    const target = deleting;
    setDeleting(null);
    if (!target) return;
    try {
      await knowledgeClient.deleteDomain(target.id);
      bump();
    } catch (error) {
      window.alert(
        t('deleteFailed', {
          message: error instanceof Error && error.message ? error.message : t('deleteRetry'),
        }),
      );
    }
  };

  return (
    <div className="sem-panel" data-testid="semantic-package-panel">
      <div className="sem-panel-header">
        <span>{t('packages')}</span>
        <button type="button" onClick={load} data-testid="semantic-refresh">
          {t('refresh')}
        </button>
        <button type="button" onClick={openWizard} data-testid="semantic-new-package">
          {t('newPackage')}
        </button>
      </div>
      {loading && domains.length === 0 ? <div className="sem-muted">{t('loading')}</div> : null}
      <ul className="sem-domain-list">
        {domains.map((d) => (
          <li key={d.id} data-testid={`semantic-domain-${d.id}`}>
            <button type="button" className="sem-domain-row" onClick={() => openView(d.id, d.name)}>
              <span className="sem-domain-name">{d.name}</span>
              {d.status === 'system' ? <span className="sem-badge">{t('systemBadge')}</span> : null}
              {d.description ? <span className="sem-muted sem-domain-desc">{d.description}</span> : null}
            </button>
            {d.status !== 'system' ? (
              <button
                type="button"
                className="sem-icon-button"
                title={t('deletePackage')}
                data-testid={`semantic-delete-${d.id}`}
                onClick={() => setDeleting(d)}
              >
                ✕
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      <ConfirmDialog
        open={deleting !== null}
        title={t('deletePackage')}
        message={t('deleteConfirm', { name: deleting?.name ?? '' })}
        confirmText={t('delete')}
        cancelText={t('cancel')}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
