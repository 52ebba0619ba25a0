import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { fetchImportLog } from '../api/importApi';
import { logLineKind } from '../state/importRules';
import '../import.css';

/** The log of one import task, fetched on opening and on refresh only. */
export function ImportLogView({ tab }: TabViewProps) {
  const { t } = useTranslation();
  const taskId = tab.taskId ?? '';
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fetchedAt, setFetchedAt] = useState<Date | null>(null);
  const [copied, setCopied] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const log = await fetchImportLog(taskId);
      setText(log || t('importWizard:noLog'));
      setFetchedAt(new Date());
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : t('importWizard:logFailed'));
    } finally {
      setLoading(false);
    }
  }, [taskId, t]);

  useEffect(() => {
    const first = setTimeout(() => void load(), 0);
    return () => clearTimeout(first);
  }, [load]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      console.error(e);
    }
  };

  return (
    <div className="imp-log" data-testid="import-log-view">
      <header className="imp-log-head">
        <span aria-hidden="true">📄</span>
        <strong>{t('importWizard:logTitle')}</strong>
        <span className="imp-mono">{taskId}</span>
        <span className="imp-spacer" />
        {fetchedAt && <span className="imp-muted">◷ {fetchedAt.toLocaleTimeString('zh-CN')}</span>}
        <button
          type="button"
          title={t('importWizard:copyTip')}
          disabled={loading || !text}
          onClick={() => void copy()}
        >
          {copied ? t('importWizard:copied') : t('importWizard:copy')}
        </button>
        <button
          type="button"
          title={t('importWizard:refreshTip')}
          disabled={loading}
          data-testid="import-log-refresh"
          onClick={() => void load()}
        >
          {loading && <span className="imp-spinner" />} {t('importWizard:refresh')}
        </button>
      </header>
      {loading && !text ? (
        <div className="imp-empty">
          <span className="imp-spinner" /> {t('importWizard:loadingLog')}
        </div>
      ) : error ? (
        <div className="imp-empty" data-testid="import-log-error">
          <div>{t('importWizard:logFailed')}</div>
          <div className="imp-muted">{error}</div>
          <button type="button" onClick={() => void load()}>
            {t('importWizard:retry')}
          </button>
        </div>
      ) : (
        <div className="imp-log-body" data-testid="import-log-text">
          {text.split('\n').map((line, i) => {
            const kind = logLineKind(line);
            return (
              <div key={i} className={`imp-log-line imp-log-${kind}`} data-kind={kind}>
                <span className="imp-log-no">{i + 1}</span>
                <span className="imp-log-icon" aria-hidden="true">
                  {kind === 'error' ? '⚠' : kind === 'success' ? '✓' : ''}
                </span>
                <span>{line}</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
