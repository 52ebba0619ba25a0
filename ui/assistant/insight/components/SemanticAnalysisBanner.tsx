import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useAgentRunStore } from '../../agent/runStore';
import { analysisBanner } from '../model/analysis';
import { syncAnalysis, useAnalysisStore } from '../state/analysisStore';
import './insight.css';

/**
 * The state of the semantic analysis of the conversation's run: which package and scenario it
 * matched, how many hypotheses its queries examined, and whether a conclusion is ready.
 */
export function SemanticAnalysisBanner({ convId }: { convId: string }) {
  const { t } = useTranslation('insight');
  const facts = useAgentRunStore((s) => s.runs[convId]?.semantic);
  const sessionId = useAgentRunStore((s) => s.runs[convId]?.sessionId);
  const read = useAnalysisStore((s) => s.reads[convId]);
  const data = read?.data ?? null;
  const loading = read?.loading ?? false;

  // Each change of the facts (and the end of a read) may call for the next read.
  useEffect(() => {
    if (sessionId) void syncAnalysis(convId, sessionId, facts);
  }, [convId, sessionId, facts, loading]);

  const banner = analysisBanner(facts, data);
  if (!banner) return null;
  const title =
    banner.kind === 'ready'
      ? t('readyTitle')
      : banner.kind === 'completed'
        ? t('completedTitle')
        : t('runningTitle');
  const text =
    banner.kind === 'ready'
      ? banner.summary || t('readyFallback')
      : banner.kind === 'completed'
        ? t('completedText')
        : '';
  return (
    <div className={`insight-banner insight-banner-${banner.kind}`} data-testid="semantic-analysis-status">
      <div className="insight-banner-title">{title}</div>
      {text && <div className="insight-banner-text">{text}</div>}
      <div className="insight-banner-facts">
        {banner.domain && (
          <span data-testid="semantic-analysis-domain">{t('factDomain', { domain: banner.domain })}</span>
        )}
        {banner.scenario && (
          <span data-testid="semantic-analysis-scenario">
            {t('factScenario', { scenario: banner.scenario })}
          </span>
        )}
        {banner.hypotheses > 0 && (
          <span data-testid="semantic-analysis-hypotheses">
            {t('factHypotheses', { examined: banner.examined, total: banner.hypotheses })}
          </span>
        )}
      </div>
    </div>
  );
}
