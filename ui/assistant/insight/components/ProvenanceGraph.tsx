import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../../api/knowledgeClient';
import { displayServerText } from '../../../i18n/serverTexts';
import {
  PROVENANCE_TYPES,
  confidenceColor,
  confidenceLevelOf,
  cutLabel,
  fillOf,
  layoutProvenance,
  readProvenanceGraph,
  statusMark,
  type ProvenanceGraph as Graph,
  type ProvenanceNode,
} from '../model/provenance';
import { ProvenanceMermaid } from './ProvenanceMermaid';
import './insight.css';

function wordGraph(graph: Graph): Graph {
  return {
    ...graph,
    nodes: graph.nodes.map((n) => ({
      ...n,
      label: displayServerText(n.label),
      detail: n.detail && displayServerText(n.detail),
    })),
    links: graph.links.map((l) => ({ ...l, label: l.label && displayServerText(l.label) })),
  };
}

const HEIGHT = 500;
const EDGE = 20;

const SIZE: Record<string, number> = {
  QUESTION: 32,
  HYPOTHESIS: 30,
  QUERY: 28,
  EVIDENCE: 28,
  INFERENCE: 28,
  CONCLUSION: 32,
};

function sizeOf(type: string): number {
  return SIZE[type] ?? 28;
}

function Shape({ node }: { node: ProvenanceNode }) {
  const r = sizeOf(node.type);
  const common = { fill: fillOf(node), stroke: '#ffffff', strokeWidth: 2 };
  if (node.type === 'HYPOTHESIS') return <polygon points={`0,${-r} ${r},0 0,${r} ${-r},0`} {...common} />;
  if (node.type === 'QUERY')
    return <rect x={-r} y={-r * 0.6} width={2 * r} height={r * 1.2} rx={4} {...common} />;
  if (node.type === 'EVIDENCE') {
    const points = Array.from({ length: 6 }, (_, k) => {
      const a = ((-90 + 60 * k) * Math.PI) / 180;
      return `${(r * Math.cos(a)).toFixed(2)},${(r * Math.sin(a)).toFixed(2)}`;
    }).join(' ');
    return <polygon points={points} {...common} />;
  }
  return <circle r={r} {...common} />;
}

type Phase = { phase: 'loading' } | { phase: 'failed' } | { phase: 'ready'; graph: Graph };

/** The provenance graph of one analysis session: layers of question, hypotheses, queries and conclusion. */
export function ProvenanceGraphView({ sessionId, reloadKey }: { sessionId: string; reloadKey: number }) {
  const { t, i18n } = useTranslation('insight');
  void i18n.language;
  const host = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [loaded, setLoaded] = useState<{ key: string; value: Phase } | null>(null);
  const [moved, setMoved] = useState<Record<string, { x: number; y: number }>>({});
  const [selected, setSelected] = useState<string | null>(null);
  const [mermaid, setMermaid] = useState(false);
  const key = `${sessionId}\u0000${reloadKey}`;
  const current: Phase = loaded?.key === key ? loaded.value : { phase: 'loading' };

  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth > 0 ? el.clientWidth : 800);
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  useEffect(() => {
    if (!sessionId) return;
    let live = true;
    knowledgeClient
      .getProvenance(sessionId)
      .then((raw) => {
        if (live) setLoaded({ key, value: { phase: 'ready', graph: readProvenanceGraph(raw) } });
      })
      .catch((error: unknown) => {
        console.warn('Reading the provenance graph failed:', error);
        if (live) setLoaded({ key, value: { phase: 'failed' } });
      });
    return () => {
      live = false;
    };
  }, [key, sessionId]);

  const typeLabel = (type: string) => (PROVENANCE_TYPES.includes(type) ? t(`type.${type}`) : type);
  // The run's own texts (goal, SQL) stay as they are; the server's fixed wording follows the language.
  const graph = current.phase === 'ready' ? wordGraph(current.graph) : null;
  const placed = graph ? layoutProvenance(graph.nodes, width) : new Map<string, { x: number; y: number }>();
  const at = (id: string) => moved[`${key}\u0000${id}`] ?? placed.get(id) ?? { x: 0, y: 0 };
  const chosen = graph?.nodes.find((n) => n.id === selected) ?? null;

  const drag = (id: string) => (e: ReactPointerEvent<SVGGElement>) => {
    const svg = e.currentTarget.ownerSVGElement;
    if (!svg) return;
    const box = svg.getBoundingClientRect();
    const start = { x: e.clientX, y: e.clientY };
    const from = at(id);
    let dragged = false;
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - start.x;
      const dy = ev.clientY - start.y;
      if (!dragged && Math.abs(dx) + Math.abs(dy) < 3) return;
      dragged = true;
      const x = Math.min(box.width - EDGE, Math.max(EDGE, from.x + dx));
      const y = Math.min(HEIGHT - EDGE, Math.max(EDGE, from.y + dy));
      setMoved((m) => ({ ...m, [`${key}\u0000${id}`]: { x, y } }));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!dragged) setSelected((s) => (s === id ? null : id));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  let body;
  if (!sessionId) body = <div className="insight-muted">{t('noSession')}</div>;
  else if (current.phase === 'loading') body = <div className="insight-muted">{t('loading')}</div>;
  else if (current.phase === 'failed') body = <div className="insight-error">{t('loadFailed')}</div>;
  else if (!graph || graph.nodes.length === 0) body = <div className="insight-muted">{t('empty')}</div>;
  else
    body = (
      <>
        <svg
          className="insight-graph"
          width="100%"
          height={HEIGHT}
          viewBox={`0 0 ${width} ${HEIGHT}`}
          data-testid="provenance-graph"
        >
          <defs>
            <marker
              id="insight-arrow"
              viewBox="0 0 10 10"
              refX="10"
              refY="5"
              markerWidth="8"
              markerHeight="8"
              orient="auto"
            >
              <path d="M0,0 L10,5 L0,10 z" fill="#94a3b8" />
            </marker>
          </defs>
          {graph.links.map((l, i) => {
            const a = at(l.source);
            const b = at(l.target);
            const len = Math.hypot(b.x - a.x, b.y - a.y) || 1;
            const end = sizeOf(graph.nodes.find((n) => n.id === l.target)?.type ?? '');
            const tx = b.x - ((b.x - a.x) / len) * end;
            const ty = b.y - ((b.y - a.y) / len) * end;
            return (
              <g key={`${l.source}-${l.target}-${i}`}>
                <line x1={a.x} y1={a.y} x2={tx} y2={ty} stroke="#94a3b8" markerEnd="url(#insight-arrow)" />
                {l.label && (
                  <text
                    x={(a.x + b.x) / 2}
                    y={(a.y + b.y) / 2 - 8}
                    fontSize={10}
                    textAnchor="middle"
                    className="insight-edge-label"
                  >
                    {l.label}
                  </text>
                )}
              </g>
            );
          })}
          {graph.nodes.map((n) => {
            const p = at(n.id);
            const r = sizeOf(n.type);
            const level = confidenceLevelOf(n);
            return (
              <g
                key={n.id}
                transform={`translate(${p.x},${p.y})`}
                className={`insight-node${selected === n.id ? ' selected' : ''}`}
                data-testid="provenance-node"
                data-node-type={n.type}
                onPointerDown={drag(n.id)}
              >
                <title>{`${typeLabel(n.type)}: ${n.label}`}</title>
                <Shape node={n} />
                <text y={-r - 6} fontSize={10} textAnchor="middle" className="insight-type-label">
                  {typeLabel(n.type)}
                </text>
                <text y={r + 14} fontSize={12} textAnchor="middle" className="insight-node-label">
                  {cutLabel(n.label)}
                </text>
                {n.confidence !== null && (
                  <text
                    x={r * 0.75}
                    y={-r * 0.75}
                    fontSize={10}
                    fill={confidenceColor(level)}
                    className="insight-confidence"
                  >
                    {Math.round(n.confidence * 100)}%
                  </text>
                )}
                {statusMark(n.status) && (
                  <text x={-r * 0.9} y={-r * 0.7} fontSize={12} className="insight-status-mark">
                    {statusMark(n.status)}
                  </text>
                )}
              </g>
            );
          })}
        </svg>
        {chosen && (
          <div className="insight-node-panel" data-testid="provenance-node-panel">
            <div>
              <b>{t('panelType')}</b> {typeLabel(chosen.type)}
            </div>
            <div>
              <b>{t('panelStatus')}</b> {chosen.status || '—'}
            </div>
            {chosen.confidence !== null && (
              <div className="insight-confidence-row">
                <b>{t('panelConfidence')}</b>
                <span className="insight-bar">
                  <span
                    style={{
                      width: `${Math.round(Math.min(1, Math.max(0, chosen.confidence)) * 100)}%`,
                      background: confidenceColor(confidenceLevelOf(chosen)),
                    }}
                  />
                </span>
                {Math.round(chosen.confidence * 100)}%
              </div>
            )}
            <div>
              <b>{t('panelDetail')}</b>
              <pre className="insight-detail">{chosen.detail || chosen.label}</pre>
            </div>
          </div>
        )}
        <div className="insight-legend">
          {(['QUESTION', 'HYPOTHESIS', 'QUERY', 'EVIDENCE', 'CONCLUSION'] as const).map((type) => (
            <span key={type}>
              <i style={{ background: fillOf({ type, color: '' }) }} />
              {t(`type.${type}`)}
            </span>
          ))}
          <span>
            <i style={{ background: confidenceColor('高') }} />
            {t('legendHigh')}
          </span>
          <span>
            <i style={{ background: confidenceColor('中等') }} />
            {t('legendMedium')}
          </span>
          <span>
            <i style={{ background: confidenceColor('低') }} />
            {t('legendLow')}
          </span>
          <span className="insight-counts">
            {t('nodeCount', { n: graph.nodes.length })} · {t('edgeCount', { n: graph.links.length })}
          </span>
        </div>
        <ul className="insight-node-list" data-testid="provenance-node-list">
          {graph.nodes.map((n) => (
            <li key={n.id} data-node-type={n.type}>
              <span className="agent-badge">{typeLabel(n.type)}</span> {n.label}
              {n.detail && n.detail !== n.label && (
                <code className="insight-node-detail">{cutLabel(n.detail, 400)}</code>
              )}
            </li>
          ))}
        </ul>
      </>
    );

  return (
    <div className="insight-provenance" ref={host} data-testid="provenance-view">
      {sessionId && (
        <div className="insight-toolbar">
          <button
            type="button"
            aria-pressed={mermaid}
            className={mermaid ? 'active' : ''}
            onClick={() => setMermaid((m) => !m)}
            data-testid="provenance-mermaid-toggle"
          >
            Mermaid
          </button>
        </div>
      )}
      {mermaid && sessionId ? <ProvenanceMermaid sessionId={sessionId} reloadKey={reloadKey} /> : body}
    </div>
  );
}
