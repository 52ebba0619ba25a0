import { useTranslation } from 'react-i18next';
import { ProvenanceGraphView } from './ProvenanceGraph';

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** Where a trace's provenance is read and how large it is; null without any. */
export function provenanceRef(
  provenance: unknown,
): { sessionId: string; nodes: number; edges: number } | null {
  if (typeof provenance !== 'object' || provenance === null) return null;
  const p = provenance as Record<string, unknown>;
  const nodes = count(p.nodeCount);
  if (nodes < 1) return null;
  return {
    sessionId: typeof p.analysisSessionId === 'string' ? p.analysisSessionId : '',
    nodes,
    edges: count(p.edgeCount),
  };
}

/** The provenance part of a run's diagnostics: a single node is only announced, a chain is drawn. */
export function ProvenanceSection({ provenance }: { provenance: unknown }) {
  const { t } = useTranslation('insight');
  const ref = provenanceRef(provenance);
  if (!ref) return null;
  return (
    <div className="agent-card insight-section" data-testid="provenance-section">
      <div className="agent-card-title">
        {ref.nodes === 1 ? t('titleSingle') : t('titleChain', { nodes: ref.nodes, edges: ref.edges })}
      </div>
      {ref.nodes > 1 && <ProvenanceGraphView sessionId={ref.sessionId} reloadKey={ref.nodes + ref.edges} />}
    </div>
  );
}
