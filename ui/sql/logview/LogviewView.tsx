import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { copyText, openOutside } from '../../views/common/actions';
import { formatBytes } from '../../views/binary/binaryData';
import { useThemeStore } from '../../workbench/state/themeStore';
import { DEFAULT_PALETTE } from '../analysis/chartConfig';
import type { ResultViewProps } from '../results/resultViews';
import { formatDuration } from '../results/format';
import { clientFor } from '../results/RunningView';
import {
  NODE_HEIGHT,
  NODE_WIDTH,
  buildGraph,
  compactCount,
  layout,
  parseJson,
  readSummary,
  readWrite,
  shareSegments,
  skewLevel,
  skewRatio,
  statValue,
  type GraphNode,
  type JobGraph,
  type LogviewRecord,
  type NodeKind,
  type TaskSummary,
} from './logviewModel';
import './logview.css';

type Colours = Record<NodeKind, [string, string, string]>;
const DARK: Colours = {
  source: ['#17130F', '#D4A84F', '#F3D48A'],
  map: ['#1B160F', '#8E6D2C', '#C69A43'],
  reduce: ['#162117', '#36D399', '#4ADE80'],
  join: ['#241A10', '#F28E2B', '#F5A542'],
  sink: ['#1A140F', '#B07AA1', '#D6A9B8'],
};
const LIGHT: Colours = {
  source: ['#F8F9FA', '#3B82F6', '#2563EB'],
  map: ['#E8F0F5', '#4E79A7', '#3D5D85'],
  reduce: ['#E5F5EC', '#36D399', '#16A34A'],
  join: ['#F5F0E8', '#F28E2B', '#D96E1F'],
  sink: ['#F8F9FA', '#8B5CF6', '#7C3AED'],
};
const SKEW_COLOURS = { warning: '#EAB308', severe: '#EF4444' };

type Load =
  { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'ready'; record: LogviewRecord };

function useLogview(instanceId: string | undefined, connectionId: string | undefined): Load {
  const { t } = useTranslation('logview');
  const [state, setState] = useState<{ key: string; load: Load } | null>(null);
  const key = `${instanceId}|${connectionId}`;
  useEffect(() => {
    if (!instanceId) return;
    const client = clientFor(connectionId);
    if (!client) return;
    let live = true;
    client
      .getLogviewInfo<LogviewRecord | null>(instanceId, connectionId || undefined)
      .then((record) => {
        if (live) setState({ key, load: { kind: 'ready', record: record ?? {} } });
      })
      .catch((error: unknown) => {
        const message = error instanceof Error && error.message ? error.message : t('fetchFailed');
        if (live) setState({ key, load: { kind: 'error', message } });
      });
    // An answer that arrives after the view went away is dropped.
    return () => {
      live = false;
    };
  }, [key, instanceId, connectionId, t]);
  if (!instanceId) return { kind: 'error', message: t('noInstance') };
  if (!clientFor(connectionId)) return { kind: 'error', message: t('noClient') };
  return state?.key === key ? state.load : { kind: 'loading' };
}

function nodeCounts(node: GraphNode): string {
  if (node.type === 'source') return `${compactCount(node.outputRecords)} rows`;
  if (node.type === 'sink') return `${compactCount(node.inputRecords)} rows`;
  return `In ${compactCount(node.inputRecords)} → Out ${compactCount(node.outputRecords)}`;
}

function GraphView({ graph }: { graph: JobGraph }) {
  const { t } = useTranslation('logview');
  const light = useThemeStore((s) => s.theme) === 'light';
  const colours = light ? LIGHT : DARK;
  const [hover, setHover] = useState<GraphNode | null>(null);
  const { width, height, placed } = useMemo(() => layout(graph), [graph]);
  return (
    <div className="lv-graph" data-testid="logview-graph">
      <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} role="img">
        <defs>
          <marker
            id="lv-arrow"
            viewBox="0 0 10 10"
            refX="9"
            refY="5"
            markerWidth="7"
            markerHeight="7"
            orient="auto"
          >
            <path d="M0,0 L10,5 L0,10 z" fill="currentColor" />
          </marker>
        </defs>
        {graph.edges.map((e) => {
          const a = placed.get(e.from);
          const b = placed.get(e.to);
          if (!a || !b) return null;
          const x1 = a.x + NODE_WIDTH;
          const y1 = a.y + NODE_HEIGHT / 2;
          const x2 = b.x;
          const y2 = b.y + NODE_HEIGHT / 2;
          const mx = (x1 + x2) / 2;
          return (
            <g key={`${e.from}-${e.to}`} className="lv-edge" data-testid="logview-edge">
              <path
                d={`M${x1},${y1} C${mx},${y1} ${mx},${y2} ${x2},${y2}`}
                fill="none"
                stroke="currentColor"
                strokeOpacity={0.5}
                markerEnd="url(#lv-arrow)"
              />
              {e.records > 0 && (
                <text x={mx} y={(y1 + y2) / 2 - 6} textAnchor="middle" className="lv-edge-label">
                  {compactCount(e.records)}
                </text>
              )}
            </g>
          );
        })}
        {[...placed.values()].map(({ node, x, y }) => {
          const [bg, border, text] = colours[node.type];
          const skew = skewLevel(node.skewRatio);
          const stroke = skew === 'none' ? border : SKEW_COLOURS[skew];
          return (
            <g
              key={node.id}
              data-testid={`logview-node-${node.id}`}
              data-kind={node.type}
              data-skew={skew}
              onMouseEnter={() => setHover(node)}
              onMouseLeave={() => setHover(null)}
            >
              <rect
                x={x}
                y={y}
                width={NODE_WIDTH}
                height={NODE_HEIGHT}
                rx={8}
                fill={bg}
                stroke={stroke}
                strokeWidth={skew === 'none' ? 1 : 2}
              />
              <text x={x + 10} y={y + 18} fill={text} className="lv-node-title">
                {node.tableCount !== undefined
                  ? t(node.type === 'source' ? 'inputTablesCount' : 'outputTablesCount', {
                      count: node.tableCount,
                    })
                  : node.label}
              </text>
              {node.workerCount > 0 && (
                <text x={x + 10} y={y + 35} fill={text} className="lv-node-line">
                  {node.workerCount} workers
                </text>
              )}
              <text x={x + 10} y={y + 52} fill={text} className="lv-node-line">
                {nodeCounts(node)}
              </text>
              {skew !== 'none' && (
                <g>
                  <circle cx={x + NODE_WIDTH - 6} cy={y + 6} r={8} fill={SKEW_COLOURS[skew]} />
                  <text x={x + NODE_WIDTH - 6} y={y + 10} textAnchor="middle" className="lv-badge">
                    !
                  </text>
                </g>
              )}
            </g>
          );
        })}
      </svg>
      {hover && hover.type !== 'source' && hover.type !== 'sink' && (
        <div className="lv-tip" data-testid="logview-tip">
          <div className="lv-strong">{hover.fullName}</div>
          <div>Workers: {hover.workerCount}</div>
          <div>In: {hover.inputRecords.toLocaleString()}</div>
          <div>Out: {hover.outputRecords.toLocaleString()}</div>
          {hover.writerBytes > 0 && <div>Write: {formatBytes(hover.writerBytes)}</div>}
          {hover.skewRatio > 3 && (
            <div className="lv-warn">
              {t('skewTip', { ratio: hover.skewRatio.toFixed(1) })}
              {hover.skewRatio > 10 && t('skewAdvice')}
            </div>
          )}
        </div>
      )}
      <div className="lv-legend">
        {(['source', 'map', 'reduce', 'join', 'sink'] as const).map((kind) => (
          <span key={kind}>
            <i style={{ background: colours[kind][0], borderColor: colours[kind][1] }} />
            {t(`legend.${kind}`)}
          </span>
        ))}
        <span>
          <i style={{ borderColor: SKEW_COLOURS.warning, borderWidth: 2 }} />
          {t('legend.skew')}
        </span>
      </div>
    </div>
  );
}

function ShareBar({ title, stages }: { title: string; stages: { name: string; value: number }[] }) {
  const segments = shareSegments(stages);
  return (
    <div className="lv-share" data-testid="logview-share">
      <div className="lv-dim">{title}</div>
      <div className="lv-share-bar">
        {segments.map((s) => (
          <div
            key={s.label}
            className="lv-share-segment"
            title={`${s.label}: ${s.value.toLocaleString()}`}
            style={{ width: `${s.width}%`, background: DEFAULT_PALETTE[s.colour % DEFAULT_PALETTE.length] }}
          >
            {s.showLabel ? s.label : ''}
          </div>
        ))}
      </div>
    </div>
  );
}

function TaskSummaryView({ text, summary }: { text: string; summary: TaskSummary | null }) {
  const { t } = useTranslation(['logview', 'results', 'common']);
  const [raw, setRaw] = useState(false);
  if (!summary) {
    return (
      <pre className="lv-raw" data-testid="logview-summary-text">
        {text}
      </pre>
    );
  }
  const stages = Object.entries(summary.stages);
  const totals = readWrite(summary);
  const { cost } = summary;
  const shares = (f: (s: Record<string, unknown>) => unknown) =>
    stages.map(([name, s]) => ({ name, value: statValue(f(s)) }));
  const writer = shares((s) => s.WriterBytes);
  const skewed = stages.map(([name, s]) => ({ name, ratio: skewRatio(s) })).filter((s) => s.ratio > 3);
  return (
    <div className="lv-summary" data-testid="logview-summary">
      {(cost.cpu > 0 || cost.memory > 0 || cost.input > 0) && (
        <section>
          <h4>{t('resources')}</h4>
          <div className="lv-cards">
            <div className="lv-card" data-testid="logview-cpu">
              CPU <b>{cost.cpu} core·s</b>
            </div>
            <div className="lv-card">
              {t('memory')} <b>{cost.memory} MB</b>
            </div>
            <div className="lv-card">
              {t('scanned')} <b>{formatBytes2(cost.input)}</b>
            </div>
          </div>
        </section>
      )}
      {stages.length > 0 && (
        <section>
          <h4>{t('stageShare')}</h4>
          <ShareBar
            title="Input Records"
            stages={shares((s) => s.InputRecordCountStats ?? s.InputRecordCounts)}
          />
          <ShareBar title="Output Records" stages={shares((s) => s.OutputRecordCounts)} />
          {writer.some((w) => w.value > 0) && <ShareBar title="Writer Bytes" stages={writer} />}
        </section>
      )}
      {skewed.length > 0 && (
        <section data-testid="logview-skew">
          <h4>{t('skewDetection')}</h4>
          {skewed.map((s) => (
            <div key={s.name} className={s.ratio > 10 ? 'lv-bad' : 'lv-warn'}>
              {s.name}: {s.ratio.toFixed(1)}x {s.ratio > 10 && t('skewSevere')}
            </div>
          ))}
        </section>
      )}
      <section data-testid="logview-readwrite">
        <h4>{t('readWrite')}</h4>
        <div className="lv-cards">
          <div className="lv-card">
            {t('results:inputRecords')}{' '}
            <b data-testid="logview-input-records">{totals.inputRecords.toLocaleString()}</b>
          </div>
          <div className="lv-card">
            {t('results:outputRecords')} <b>{totals.outputRecords.toLocaleString()}</b>
          </div>
          {totals.writerBytes > 0 && (
            <div className="lv-card">
              {t('results:writerBytes')} <b>{formatBytes(totals.writerBytes)}</b>
            </div>
          )}
        </div>
        {totals.inputTables.length > 0 && (
          <div className="lv-tables" data-testid="logview-input-tables">
            <div className="lv-dim">{t('results:inputTables')}</div>
            {totals.inputTables.map((tb) => (
              <div key={tb.name}>
                <code>{tb.name}</code> {tb.records.toLocaleString()} {t('common:rows')}
                {tb.bytes > 0 && ` · ${formatBytes(tb.bytes)}`}
              </div>
            ))}
          </div>
        )}
      </section>
      <section>
        <button type="button" className="lv-link-button" onClick={() => setRaw((v) => !v)}>
          {raw ? '▾' : '▸'} {t('results:rawJson')}
        </button>
        {raw && <pre className="lv-raw">{JSON.stringify(parseJson(text), null, 2)}</pre>}
      </section>
    </div>
  );
}

/** A byte size with two decimals, for the scanned-data figure. */
function formatBytes2(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const index = Math.min(units.length - 1, Math.floor(Math.log(n) / Math.log(1024)));
  return `${(n / 1024 ** index).toFixed(2)} ${units[index]}`;
}

export function LogviewView({ instanceId, connectionId }: { instanceId?: string; connectionId?: string }) {
  const { t } = useTranslation('logview');
  const load = useLogview(instanceId, connectionId);
  const record = load.kind === 'ready' ? load.record : null;
  const graph = useMemo(() => (record ? buildGraph(record) : null), [record]);
  const summary = useMemo(() => (record ? readSummary(parseJson(record.taskSummary)) : null), [record]);
  if (load.kind === 'loading') {
    return (
      <div className="lv-empty" data-testid="logview-loading">
        <span className="rs-spinner small" /> {t('loading')}
      </div>
    );
  }
  if (load.kind === 'error') {
    return (
      <div className="lv-empty lv-bad" data-testid="logview-error">
        {load.message}
      </div>
    );
  }
  const r = load.record;
  return (
    <div className="lv-view" data-testid="logview-view">
      {r.logviewUrl && (
        <div className="lv-link">
          <a
            href={r.logviewUrl}
            data-testid="logview-url"
            onClick={(e) => {
              e.preventDefault();
              openOutside(r.logviewUrl!);
            }}
          >
            {r.logviewUrl}
          </a>
          <button type="button" data-testid="logview-copy" onClick={() => void copyText(r.logviewUrl!)}>
            {t('copyLink')}
          </button>
        </div>
      )}
      <div className="lv-cards">
        <div className="lv-card">
          {t('duration')}{' '}
          <b data-testid="logview-duration">{r.duration !== undefined ? formatDuration(r.duration) : '--'}</b>
        </div>
        <div className="lv-card">
          {t('status')} <b data-testid="logview-status">{r.status || '--'}</b>
        </div>
        <div className="lv-card">
          Instance ID <b data-testid="logview-instance">{r.instanceId ?? instanceId}</b>
        </div>
      </div>
      {graph && (
        <section>
          <h4>{t('dag')}</h4>
          <GraphView graph={graph} />
        </section>
      )}
      {r.stages && r.stages.length > 0 && (
        <section data-testid="logview-stages">
          <h4>{t('stages')}</h4>
          {r.stages.map((s) => (
            <div key={s.name} className="lv-stage">
              {s.finishedPercentage >= 100 ? (
                <span className="lv-ok">✓</span>
              ) : (
                <span className="rs-spinner small" />
              )}
              <span className="lv-stage-name" title={s.name}>
                {s.name}
              </span>
              <div className="lv-stage-bar">
                <div style={{ width: `${Math.min(100, s.finishedPercentage)}%` }} />
              </div>
              <span>
                {s.terminatedWorkers}/{s.totalWorkers}
              </span>
              <span className="lv-dim">In: {s.inputRecords.toLocaleString()}</span>
              <span className="lv-dim">Out: {s.outputRecords.toLocaleString()}</span>
            </div>
          ))}
        </section>
      )}
      {r.taskSummary && (
        <section>
          <h4>Task Summary</h4>
          <TaskSummaryView text={r.taskSummary} summary={summary} />
        </section>
      )}
    </div>
  );
}

/** The results panel's diagnostics view of one execution. */
export function LogviewResultView({ execution }: ResultViewProps) {
  return (
    <LogviewView
      key={execution.id}
      instanceId={execution.instanceId}
      connectionId={execution.result?.connectionId || execution.connectionId}
    />
  );
}
