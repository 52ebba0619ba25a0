import { useCallback, useEffect, useState } from 'react';
import { healthCards, loadHealthRecord, statusPill, UNKNOWN_HEALTH, type HealthRecord } from './healthRecord';
import { translate, useT } from '../../i18n';

interface Banner {
  tone: 'success' | 'error';
  text: string;
}

function formatTime(ms: number): string {
  return new Date(ms).toLocaleString();
}

/** The backend's health as the about section shows it; loaded silently on open, refreshed on demand. */
export function HealthPanel() {
  const tr = useT();
  const [record, setRecord] = useState<HealthRecord>(UNKNOWN_HEALTH);
  const [loading, setLoading] = useState(false);
  const [banner, setBanner] = useState<Banner | null>(null);

  useEffect(() => {
    let current = true;
    loadHealthRecord()
      .then((r) => current && setRecord(r))
      .catch((error: unknown) => console.warn('Failed to load the health record:', error));
    return () => {
      current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const next = await loadHealthRecord();
      setRecord(next);
      setBanner(
        next.status === 'ok'
          ? { tone: 'success', text: translate('health.refreshed') }
          : { tone: 'error', text: translate('health.needsAttention') },
      );
    } catch (error) {
      const message =
        error instanceof Error && error.message ? error.message : translate('health.refreshFailed');
      setBanner({ tone: 'error', text: message });
    } finally {
      setLoading(false);
    }
  }, []);

  const pill = statusPill(record.status);
  return (
    <section className="wb-health" data-testid="dravik-health-check">
      <header className="wb-health-header">
        <h3>{tr('health.title')}</h3>
        <span className={`wb-pill ${pill.tone}`} data-testid="dravik-health-status">
          {pill.text}
        </span>
        <button
          type="button"
          className="wb-button"
          data-testid="dravik-health-refresh"
          disabled={loading}
          onClick={() => void refresh()}
        >
          {loading && <span className="wb-spinner" aria-hidden="true" />}
          {tr('health.refresh')}
        </button>
      </header>
      {banner && (
        <div className={`wb-banner ${banner.tone}`} role="status">
          {banner.text}
        </div>
      )}
      <div className="wb-health-cards">
        {healthCards(record, formatTime).map((card) => (
          <div className="wb-health-card" key={card.label}>
            <div className="wb-health-label">{card.label}</div>
            <div className="wb-health-value">{card.value}</div>
            <div className="wb-health-note">{card.note}</div>
          </div>
        ))}
      </div>
    </section>
  );
}
