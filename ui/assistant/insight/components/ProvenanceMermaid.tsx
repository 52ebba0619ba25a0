import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../../api/knowledgeClient';
import { renderMermaidSvg } from '../../../semantic/model/mermaidLoader';
import { useCopiedFlag } from '../../../workbench/components/useCopiedFlag';
import { mermaidDiagramId, safeProvenanceMermaid } from '../model/mermaid';

type MermaidState =
  | { phase: 'loading' }
  | { phase: 'empty' }
  | { phase: 'failed'; text: string; message: string }
  | { phase: 'ready'; text: string; svg: string };

/** The provenance graph as Mermaid text and its rendered diagram. */
export function ProvenanceMermaid({ sessionId, reloadKey }: { sessionId: string; reloadKey: number }) {
  const { t } = useTranslation('insight');
  const [state, setState] = useState<{ key: string; value: MermaidState } | null>(null);
  const [copied, setCopied] = useCopiedFlag(2000);
  const key = `${sessionId}\u0000${reloadKey}`;
  const current: MermaidState = state?.key === key ? state.value : { phase: 'loading' };

  useEffect(() => {
    let live = true;
    const done = (value: MermaidState) => {
      if (live) setState({ key, value });
    };
    void (async () => {
      let text = '';
      try {
        const answer = await knowledgeClient.getProvenanceMermaid<{ mermaid?: unknown }>(sessionId);
        text = typeof answer?.mermaid === 'string' ? safeProvenanceMermaid(answer.mermaid) : '';
      } catch (error) {
        console.warn('Reading the provenance diagram failed:', error);
      }
      if (!text) return done({ phase: 'empty' });
      try {
        done({
          phase: 'ready',
          text,
          svg: await renderMermaidSvg(mermaidDiagramId(sessionId), text, 'default'),
        });
      } catch (error) {
        done({ phase: 'failed', text, message: error instanceof Error ? error.message : '' });
      }
    })();
    return () => {
      live = false;
    };
  }, [key, sessionId]);

  if (current.phase === 'loading') return <div className="insight-muted">{t('mermaidLoading')}</div>;
  if (current.phase === 'empty')
    return (
      <div className="insight-muted" data-testid="provenance-mermaid-empty">
        {t('mermaidEmpty')}
      </div>
    );
  const copy = () =>
    void navigator.clipboard?.writeText(current.text).then(
      () => setCopied(true),
      () => undefined,
    );
  return (
    <div className="insight-mermaid" data-testid="provenance-mermaid">
      {current.phase === 'failed' ? (
        <div className="insight-error">{current.message || t('renderFailed')}</div>
      ) : (
        // Mermaid's own output in strict mode, from text rebuilt and escaped above.
        <div
          className="insight-mermaid-svg"
          data-testid="provenance-mermaid-svg"
          dangerouslySetInnerHTML={{ __html: current.svg }}
        />
      )}
      <div className="insight-mermaid-code">
        <button type="button" onClick={copy} data-testid="provenance-mermaid-copy">
          {copied ? t('copied') : t('copy')}
        </button>
        <pre data-testid="provenance-mermaid-text">{current.text}</pre>
      </div>
    </div>
  );
}
