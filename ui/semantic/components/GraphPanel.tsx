import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Background,
  Handle,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Edge,
  type Node,
  type NodeProps,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useAppearance } from '../../views/common/useAppearance';
import type { PackageDocs } from '../model/document';
import {
  ANIMATED_EDGES,
  EDGE_COLORS,
  NODE_STYLES,
  PRESET_KINDS,
  VIEW_PRESETS,
  kindName,
  applyPreset,
  buildGraph,
  countGraph,
  nodeColor,
  type GraphEdge,
  type GraphNode,
  type NodeKind,
  type ViewPreset,
} from '../model/graph';
import { toMermaid, type MermaidDirection } from '../model/mermaid';
import { computeLayout, resolveLayout, type LayoutMode } from '../layout';
import { kindIconDataUrl, kindIconSvg } from './icons';
import { MermaidView } from './MermaidView';

interface CardData extends Record<string, unknown> {
  node: GraphNode;
  color: string;
}
type CardNode = Node<CardData, 'card'>;

const SHAPE_RADIUS: Record<string, string> = {
  stadium: '999px',
  rectangle: '2px',
  rounded: '10px',
  'pill-hexagon': '24px',
  circle: '50%',
  diamond: '6px',
  parallelogram: '4px',
};

function Card({ data }: NodeProps<CardNode>) {
  const style = NODE_STYLES[data.node.kind];
  const circle = style.shape === 'circle';
  return (
    <div
      className={`sem-node sem-node-${style.shape}`}
      data-testid={`semantic-node-${data.node.id}`}
      style={{
        width: style.width,
        height: style.height,
        borderColor: data.color,
        borderRadius: SHAPE_RADIUS[style.shape],
      }}
    >
      <Handle type="target" position={Position.Left} className="sem-handle" />
      <img src={kindIconDataUrl(data.node.kind, data.color)} alt="" width={14} height={14} />
      <span className="sem-node-label">{data.node.label}</span>
      {!circle && data.node.detail ? <span className="sem-node-detail">{data.node.detail}</span> : null}
      <Handle type="source" position={Position.Right} className="sem-handle" />
    </div>
  );
}

const nodeTypes = { card: Card };
const LAYOUT_MODES: { mode: LayoutMode; key: string }[] = [
  { mode: 'auto', key: 'layoutAuto' },
  { mode: 'structured', key: 'layoutStructured' },
  { mode: 'flow', key: 'layoutFlow' },
  { mode: 'force', key: 'layoutForce' },
  { mode: 'focus', key: 'layoutFocus' },
];

type Selection = { type: 'node'; node: GraphNode } | { type: 'edge'; edge: GraphEdge } | null;

function metaLines(meta: Record<string, unknown>): [string, string][] {
  const out: [string, string][] = [];
  for (const [k, v] of Object.entries(meta)) {
    if (v === undefined || v === null || v === '') continue;
    if (Array.isArray(v) && v.length === 0) continue;
    const text = typeof v === 'object' ? JSON.stringify(v).slice(0, 80) : String(v);
    out.push([k, text]);
  }
  return out;
}

function Canvas({ docs }: { docs: PackageDocs }) {
  const { t, i18n } = useTranslation('semantic');
  const light = useAppearance() === 'light';
  const flow = useReactFlow();
  const [preset, setPreset] = useState<ViewPreset>('overview');
  const [mode, setMode] = useState<LayoutMode>('auto');
  const [view, setView] = useState<'graph' | 'mermaid'>('graph');
  const [direction, setDirection] = useState<MermaidDirection>('TD');
  const [selection, setSelection] = useState<Selection>(null);
  const [minimap, setMinimap] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [copied, setCopied] = useState(false);
  const [layout, setLayout] = useState<{ nodes: CardNode[]; key: string } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const request = useRef(0);

  // Edge labels are worded as the graph is built, so a language switch builds it again.
  const language = i18n.language;
  const full = useMemo(() => {
    void language;
    return buildGraph(docs);
  }, [docs, language]);
  const graph = useMemo(() => applyPreset(full, preset), [full, preset]);
  const counts = countGraph(graph);
  const selectedNodeId = selection?.type === 'node' ? selection.node.id : null;
  const effective = resolveLayout(mode, preset, graph.nodes.length, selectedNodeId);
  const mermaid = useMemo(() => toMermaid(graph, direction), [graph, direction]);
  const shape = useMemo(
    () => `${graph.nodes.map((n) => n.id).join('\n')}\u0000${graph.edges.map((e) => e.id).join('\n')}`,
    [graph],
  );
  const layoutKey = `${preset}|${mode}|${effective === 'focus' ? selectedNodeId : ''}|${shape}`;

  useEffect(() => {
    const mine = ++request.current;
    const width = box.current?.clientWidth || 800;
    const height = box.current?.clientHeight || 600;
    void computeLayout(graph, preset, {
      layoutMode: mode,
      selectedNodeId,
      viewportWidth: width,
      viewportHeight: height,
    }).then((result) => {
      // An answer for inputs that have changed meanwhile is dropped.
      if (mine !== request.current) return;
      setLayout({
        key: layoutKey,
        nodes: result.nodes.map((n) => ({
          id: n.id,
          type: 'card' as const,
          position: { x: n.x, y: n.y },
          data: { node: n, color: nodeColor(n.kind, light) },
          width: n.width,
          height: n.height,
        })),
      });
      setTimeout(() => void flow.fitView({ duration: 0 }), 100);
    });
    // The key names every input of the layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layoutKey, light]);

  const edges: Edge[] = useMemo(
    () =>
      graph.edges.map((e) => {
        const selected = selection?.type === 'edge' && selection.edge.id === e.id;
        return {
          id: e.id,
          source: e.source,
          target: e.target,
          label: zoom >= 0.8 || selected ? e.label : undefined,
          animated: ANIMATED_EDGES.has(e.kind),
          style: { stroke: EDGE_COLORS[e.kind], strokeDasharray: e.dashed ? '5 5' : undefined },
          data: { edge: e },
        };
      }),
    [graph, zoom, selection],
  );

  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      },
      () => undefined,
    );
  };

  const visibleKinds = PRESET_KINDS[preset].filter((k) => counts.nodesByKind[k]);
  const groups: { title: string | null; kinds: NodeKind[] }[] = [
    { title: null, kinds: visibleKinds.filter((k) => NODE_STYLES[k].group === 'core') },
    { title: t('groupAnalysis'), kinds: visibleKinds.filter((k) => NODE_STYLES[k].group === 'analysis') },
    { title: 'Schema', kinds: visibleKinds.filter((k) => NODE_STYLES[k].group === 'schema') },
  ];

  return (
    <div className="sem-graph" data-testid="semantic-graph">
      <div className="sem-toolbar">
        <select
          value={view}
          onChange={(e) => setView(e.target.value as 'graph' | 'mermaid')}
          data-testid="semantic-view-mode"
        >
          <option value="graph">{t('viewGraph')}</option>
          <option value="mermaid">Mermaid</option>
        </select>
        <label>
          {t('presetLabel')}
          <select
            value={preset}
            onChange={(e) => setPreset(e.target.value as ViewPreset)}
            data-testid="semantic-preset"
          >
            {VIEW_PRESETS.map((p) => (
              <option key={p} value={p}>
                {t(`preset.${p}`)}
              </option>
            ))}
          </select>
        </label>
        {view === 'graph' ? (
          <>
            <select
              value={mode}
              onChange={(e) => setMode(e.target.value as LayoutMode)}
              data-testid="semantic-layout"
            >
              {LAYOUT_MODES.map((m) => (
                <option key={m.mode} value={m.mode}>
                  {t(m.key)}
                </option>
              ))}
            </select>
            {mode !== effective ? (
              <span className="sem-muted" data-testid="semantic-layout-actual">
                {t('actualLayout', {
                  mode: t(LAYOUT_MODES.find((m) => m.mode === effective)?.key ?? 'layoutStructured'),
                })}
              </span>
            ) : null}
          </>
        ) : (
          <select value={direction} onChange={(e) => setDirection(e.target.value as MermaidDirection)}>
            <option value="TD">{t('directionTD')}</option>
            <option value="LR">{t('directionLR')}</option>
          </select>
        )}
        <span className="sem-muted" data-testid="semantic-graph-counts">
          {t('counts', { nodes: counts.nodes, edges: counts.edges })}
        </span>
        <button type="button" onClick={() => copy(mermaid)}>
          {copied ? t('copied') : t('copyMermaid')}
        </button>
        {selection?.type === 'node' ? (
          <button type="button" onClick={() => copy(kindIconSvg(selection.node.kind))}>
            {t('copyIcon')}
          </button>
        ) : null}
        {view === 'graph' ? (
          <>
            <button type="button" onClick={() => void flow.fitView({ duration: 300 })}>
              {t('fit')}
            </button>
            <button
              type="button"
              className={minimap ? 'active' : ''}
              onClick={() => setMinimap(!minimap)}
              data-testid="semantic-minimap-toggle"
            >
              {t('minimap')}
            </button>
          </>
        ) : null}
      </div>
      {graph.nodes.length === 0 ? (
        <div className="sem-empty">{t('emptyGraph')}</div>
      ) : view === 'mermaid' ? (
        <MermaidView text={mermaid} light={light} />
      ) : (
        <div
          className="sem-canvas"
          ref={box}
          data-testid="semantic-canvas"
          data-layout={layout?.key === layoutKey ? effective : ''}
        >
          {!layout || layout.key !== layoutKey ? (
            <div className="sem-loading">{t('computingLayout')}</div>
          ) : null}
          {layout ? (
            <ReactFlow
              nodes={layout.nodes}
              edges={edges}
              nodeTypes={nodeTypes}
              minZoom={0.1}
              maxZoom={2}
              nodesConnectable={false}
              onMove={(_, vp) => setZoom(vp.zoom)}
              onNodeClick={(_, n) => setSelection({ type: 'node', node: (n.data as CardData).node })}
              onEdgeClick={(_, e) =>
                setSelection({ type: 'edge', edge: (e.data as { edge: GraphEdge }).edge })
              }
              onPaneClick={() => setSelection(null)}
              proOptions={{ hideAttribution: true }}
            >
              <Background />
              {minimap ? (
                <MiniMap
                  nodeColor={(n) => (n.data as CardData).color}
                  data-testid="semantic-minimap"
                  pannable
                  zoomable
                />
              ) : null}
            </ReactFlow>
          ) : null}
          <div className="sem-legend">
            {groups.map((g) =>
              g.kinds.length ? (
                <div key={g.title ?? 'core'}>
                  {g.title ? <b>{g.title}</b> : null}
                  {g.kinds.map((k) => (
                    <span key={k} className="sem-legend-item">
                      <i style={{ background: nodeColor(k, light) }} /> {kindName(k)}
                    </span>
                  ))}
                </div>
              ) : null,
            )}
          </div>
          {selection ? (
            <aside className="sem-detail" data-testid="semantic-detail-panel">
              {selection.type === 'node' ? (
                <>
                  <h4>
                    {kindName(selection.node.kind)} · {selection.node.label}
                  </h4>
                  {selection.node.detail ? (
                    <div>
                      <b>{t('detail')}</b> {selection.node.detail}
                    </div>
                  ) : null}
                  {metaLines(selection.node.metadata).map(([k, v]) => (
                    <div key={k}>
                      {k}: {v}
                    </div>
                  ))}
                </>
              ) : (
                <>
                  <h4>{selection.edge.label}</h4>
                  <div>
                    <b>{t('relation')}</b> {selection.edge.source} → {selection.edge.target}
                  </div>
                  {selection.edge.kind === 'join'
                    ? (
                        [
                          ['joinType', t('joinType')],
                          ['condition', t('joinCondition')],
                          ['description', t('description')],
                          ['leftTable', t('leftTable')],
                          ['rightTable', t('rightTable')],
                        ] as const
                      ).map(([k, label]) =>
                        selection.edge.metadata[k] ? (
                          <div key={k}>
                            {label}: {String(selection.edge.metadata[k])}
                          </div>
                        ) : null,
                      )
                    : null}
                </>
              )}
            </aside>
          ) : null}
        </div>
      )}
    </div>
  );
}

/** The package's graph with its presets, layouts, detail panel, minimap and Mermaid view. */
export function GraphPanel({ docs }: { docs: PackageDocs }) {
  return (
    <ReactFlowProvider>
      <Canvas docs={docs} />
    </ReactFlowProvider>
  );
}
