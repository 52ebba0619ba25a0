import {
  Background,
  BackgroundVariant,
  Controls,
  MarkerType,
  MiniMap,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Connection,
  type Edge,
  type Node,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import {
  checkSchemaModel,
  listSchemas,
  toTableEntries,
  type SchemaEntry,
  type TableEntry,
} from '../api/catalog';
import { useBlendrunStore } from '../state/blendrunStore';
import {
  dragEndedElsewhere,
  formatStepDuration,
  readDragPayload,
  writeDragPayload,
  type DragPayload,
} from '../state/canvas';
import type { ColumnType, OperatorRecord, Pipeline, PipelineNode } from '../state/types';
import { isOperatorData, WORKER_CONFIGS } from '../state/types';
import { outputType, validateConnection, wiringMessage } from '../state/wiring';
import { tokenizeSql } from '../state/sqlHighlight';
import { firstNameProblem } from '../state/newColumn';
import { categoryName, operatorDescription, operatorMatches, operatorName } from '../state/operatorText';
import { statusText } from './BlendrunTaskList';
import { ColumnNode, OperatorNode, TYPE_COLOUR } from './nodes';
import '../blendrun.css';

const nodeTypes = { column: ColumnNode, operator: OperatorNode };
const EDGE_STYLE = { stroke: '#10b981', strokeWidth: 2 };

const RANDOM = '0123456789abcdefghijklmnopqrstuvwxyz';
function suffix(): string {
  let s = '';
  for (let i = 0; i < 7; i += 1) s += RANDOM[Math.floor(Math.random() * 36)];
  return `${Date.now()}-${s}`;
}

function isColumnType(t: string | undefined): t is ColumnType {
  return t === 'binary' || t === 'blob' || t === 'string' || t === 'other';
}

function toFlow(p: Pipeline): { nodes: Node[]; edges: Edge[] } {
  return {
    nodes: p.nodes.map((n) => ({
      id: n.id,
      type: n.type,
      position: n.position,
      data: n.data as unknown as Record<string, unknown>,
    })),
    edges: p.edges.map((e) => ({
      ...e,
      type: 'smoothstep',
      animated: true,
      style: EDGE_STYLE,
      markerEnd: { type: MarkerType.ArrowClosed, color: '#10b981' },
    })),
  };
}

function Canvas({ taskId, onEdit }: { taskId: string; onEdit: () => void }) {
  const { t } = useTranslation('blendrun');
  const pipeline = useBlendrunStore((s) => (s.currentTask?.id === taskId ? s.currentTask.pipeline : null));
  const flow = useReactFlow();
  const [dragging, setDragging] = useState<Node[] | null>(null);
  const shown = useMemo(() => toFlow(pipeline ?? { nodes: [], edges: [] }), [pipeline]);
  const nodes = dragging ?? shown.nodes;

  const update = useCallback(
    (next: Pipeline) => {
      useBlendrunStore.getState().updatePipeline(next);
      // The preview no longer matches the pipeline.
      useBlendrunStore.getState().clearPreviewResult(taskId);
      onEdit();
    },
    [taskId, onEdit],
  );

  if (!pipeline) return null;
  const check = (c: Connection | Edge) => validateConnection(pipeline, c.source, c.target);

  return (
    <div
      className="br-canvas"
      data-testid="blendrun-canvas"
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => {
        e.preventDefault();
        const payload = readDragPayload(e.dataTransfer);
        if (!payload) return;
        const position = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
        const node: PipelineNode =
          payload.type === 'column'
            ? {
                id: `column-${suffix()}`,
                type: 'column',
                position,
                data: {
                  columnName: payload.columnName,
                  columnType: payload.columnType,
                  isPartition: payload.isPartition,
                  ...(payload.isNew ? { isNew: true } : {}),
                },
              }
            : {
                id: `operator-${suffix()}`,
                type: 'operator',
                position,
                data: { operator: payload.operator, params: {} },
              };
        update({ ...pipeline, nodes: [...pipeline.nodes, node] });
      }}
    >
      <ReactFlow
        nodes={nodes}
        edges={shown.edges}
        nodeTypes={nodeTypes}
        defaultViewport={{ x: 100, y: 100, zoom: 1 }}
        minZoom={0.25}
        maxZoom={2}
        snapToGrid
        snapGrid={[16, 16]}
        selectionOnDrag
        panOnDrag={[1, 2]}
        connectionLineStyle={EDGE_STYLE}
        isValidConnection={(c) => check(c) === null}
        onNodesChange={(changes) => {
          const moving = changes.filter((c) => c.type === 'position' && c.position);
          if (moving.length)
            setDragging((cur) =>
              (cur ?? shown.nodes).map((n) => {
                const m = moving.find((c) => c.type === 'position' && c.id === n.id);
                return m && m.type === 'position' && m.position ? { ...n, position: m.position } : n;
              }),
            );
          const removed = new Set(changes.filter((c) => c.type === 'remove').map((c) => c.id));
          if (removed.size)
            update({
              nodes: pipeline.nodes.filter((n) => !removed.has(n.id)),
              edges: pipeline.edges.filter((e) => !removed.has(e.source) && !removed.has(e.target)),
            });
        }}
        onNodeDragStop={() => {
          if (!dragging) return;
          const at = new Map(dragging.map((n) => [n.id, n.position]));
          setDragging(null);
          update({
            ...pipeline,
            nodes: pipeline.nodes.map((n) => ({ ...n, position: at.get(n.id) ?? n.position })),
          });
        }}
        onEdgesChange={(changes) => {
          const removed = new Set(changes.filter((c) => c.type === 'remove').map((c) => c.id));
          if (removed.size) update({ ...pipeline, edges: pipeline.edges.filter((e) => !removed.has(e.id)) });
        }}
        onConnect={(c) => {
          const reason = check(c);
          if (reason) {
            console.warn('Connection refused:', wiringMessage(reason));
            return;
          }
          // A new column takes the type of what is written into it.
          const source = pipeline.nodes.find((n) => n.id === c.source);
          const produced = source ? outputType(source) : undefined;
          update({
            nodes: pipeline.nodes.map((n) =>
              n.id === c.target && !isOperatorData(n.data) && n.data.isNew && isColumnType(produced)
                ? { ...n, data: { ...n.data, columnType: produced } }
                : n,
            ),
            edges: [
              ...pipeline.edges,
              {
                id: `edge-${suffix()}`,
                source: c.source,
                target: c.target,
                sourceHandle: c.sourceHandle ?? null,
                targetHandle: c.targetHandle ?? null,
              },
            ],
          });
        }}
      >
        <Background variant={BackgroundVariant.Dots} gap={16} />
        <Controls />
        <MiniMap
          nodeColor={(n) =>
            n.type === 'operator'
              ? '#10b981'
              : TYPE_COLOUR[(n.data as { columnType?: string }).columnType ?? ''] === TYPE_COLOUR.blob
                ? '#f97316'
                : (n.data as { columnType?: string }).columnType === 'binary'
                  ? '#a855f7'
                  : '#3b82f6'
          }
        />
      </ReactFlow>
      {pipeline.nodes.length === 0 ? <div className="br-canvas-empty">{t('canvasEmpty')}</div> : null}
    </div>
  );
}

const ALL_SCHEMAS = '';

function TableChooser({ taskId }: { taskId: string }) {
  const { t, i18n } = useTranslation('blendrun');
  const task = useBlendrunStore((s) => (s.currentTask?.id === taskId ? s.currentTask : null));
  const [open, setOpen] = useState(false);
  // null while the schema model is being checked; false when the project has none.
  const [schemaModel, setSchemaModel] = useState<boolean | null>(null);
  const [schemas, setSchemas] = useState<SchemaEntry[]>([]);
  const [schemaError, setSchemaError] = useState(false);
  const [schema, setSchema] = useState<string>(ALL_SCHEMAS);
  const [tables, setTables] = useState<TableEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const panel = useRef<HTMLDivElement>(null);

  const connectionId = task?.connectionId ?? '';
  const project = task?.project ?? '';
  const client =
    open && connectionId ? useConnectionStore.getState().getClientByConnectionId(connectionId) : null;
  const known = Boolean(project || connectionId);

  // On opening: is the project organised in schemas? Then its schemas, `default` first chosen.
  useEffect(() => {
    if (!open || !known) return;
    let live = true;
    checkSchemaModel(connectionId, project)
      .catch(() => false)
      .then(async (enabled) => {
        if (!live) return;
        if (!enabled) {
          setSchemaModel(false);
          setSchema(ALL_SCHEMAS);
          return;
        }
        try {
          const list = await listSchemas(connectionId, project);
          if (!live) return;
          setSchemas(list);
          setSchema(list.some((x) => x.name === 'default') ? 'default' : (list[0]?.name ?? ALL_SCHEMAS));
        } catch {
          if (!live) return;
          setSchemas([]);
          setSchemaError(true);
          setSchema(ALL_SCHEMAS);
        }
        setSchemaModel(true);
      });
    return () => {
      live = false;
    };
  }, [open, known, connectionId, project]);

  useEffect(() => {
    if (!open || !client || schemaModel === null) return;
    let live = true;
    client.loadMoreTables<{ tables?: [] }>(project, 0, 500, schema || undefined).then(
      (page) => {
        if (live) setTables(toTableEntries(page));
      },
      (e: unknown) => {
        if (live) setError(e instanceof Error && e.message ? e.message : t('loadFailed'));
      },
    );
    return () => {
      live = false;
    };
  }, [open, client, project, schema, schemaModel, t]);

  // A click anywhere outside the panel closes it.
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (panel.current && e.target instanceof globalThis.Node && !panel.current.contains(e.target))
        setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);

  if (!task) return null;
  const choose = async (name: string, schemaName: string | null) => {
    setOpen(false);
    setSearch('');
    if (name === task.tableName && (schemaName ?? null) === (task.schemaName ?? null)) return;
    try {
      await useBlendrunStore.getState().updateTask(taskId, { tableName: name, schemaName });
      addToast(t('tableChosen', { table: schemaName ? `${schemaName}.${name}` : name }), 'success');
    } catch {
      addToast(t('tableUpdateFailed'), 'error');
    }
  };
  const q = search.toLowerCase();
  const shown = (tables ?? []).filter((x) => `${x.name}\n${x.comment}`.toLowerCase().includes(q));
  const numbers = new Intl.NumberFormat(i18n.language);
  let status: string | null = null;
  if (!known) status = null;
  else if (!client) status = t('connectFirst');
  else if (schemaModel === null) status = t('checkingSchemaModel');
  else if (error) status = error;
  else if (tables === null) status = t('loadingTables');
  else if (shown.length === 0) status = tables.length ? t('noMatchingTables') : t('noTables');
  return (
    <div className="br-chooser" ref={panel}>
      <button
        type="button"
        data-testid="blendrun-table-chooser"
        onClick={() => {
          // Every opening checks the schema model and loads the tables afresh.
          setSchemaModel(null);
          setSchemaError(false);
          setTables(null);
          setError(null);
          setOpen((o) => !o);
        }}
      >
        {task.tableName || t('chooseTable')}
      </button>
      {open ? (
        <div className="br-chooser-panel" data-testid="blendrun-table-panel">
          {schemaModel ? (
            <select
              value={schema}
              data-testid="blendrun-schema-select"
              onChange={(e) => {
                setTables(null);
                setError(null);
                setSchema(e.target.value);
              }}
            >
              <option value={ALL_SCHEMAS}>{t('allSchemas')}</option>
              {schemas.map((x) => (
                <option key={x.name} value={x.name}>
                  {x.name}
                </option>
              ))}
            </select>
          ) : null}
          {schemaError ? <div className="br-error">{t('schemasFailed')}</div> : null}
          <input placeholder={t('searchTables')} value={search} onChange={(e) => setSearch(e.target.value)} />
          {status ? <div className="br-note">{status}</div> : null}
          <div className="br-chooser-list">
            {shown.map((x) => (
              <button
                key={x.name}
                type="button"
                className="br-chooser-item"
                data-testid={`blendrun-table-${x.name}`}
                onClick={() => void choose(x.name, schema || null)}
              >
                <strong>{x.name}</strong>
                {x.comment ? <span className="br-note"> {x.comment}</span> : null}
                {x.rowCount !== null ? (
                  <small> {t('rowCount', { n: numbers.format(x.rowCount) })}</small>
                ) : null}
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}

/** A block of SQL, coloured, with a copy button. */
export function Sql({ text }: { text: string }) {
  const { t } = useTranslation('blendrun');
  const [copied, setCopied] = useState(false);
  const tokens = useMemo(() => tokenizeSql(text), [text]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="br-sql">
      <button
        type="button"
        title={t('copySql')}
        aria-label={t('copySql')}
        onClick={() => {
          void navigator.clipboard?.writeText(text).catch(() => undefined);
          setCopied(true);
        }}
      >
        {copied ? '✓' : '⧉'}
      </button>
      <pre data-testid="blendrun-sql">
        {tokens.map((tok, i) =>
          tok.kind === 'plain' ? (
            tok.text
          ) : (
            <span key={i} className={`br-sql-${tok.kind}`}>
              {tok.text}
            </span>
          ),
        )}
      </pre>
    </div>
  );
}

export const DETAILS_HEIGHT = 224;
export const DETAILS_MIN_HEIGHT = 40;

/** The panel's height after a drag of its top edge, kept between its minimum and half the window. */
export function clampDetailsHeight(height: number, windowHeight: number): number {
  return Math.round(Math.max(DETAILS_MIN_HEIGHT, Math.min(height, windowHeight / 2)));
}

const RUN_PILLS = new Set(['running', 'publishing', 'success', 'failed']);

function runPill(status: string | null | undefined): 'running' | 'success' | 'failed' | null {
  if (!status || !RUN_PILLS.has(status)) return null;
  return status === 'publishing' ? 'running' : (status as 'running' | 'success' | 'failed');
}

interface DetailsProps {
  taskId: string;
  hidden: boolean;
  onClear: () => void;
}

function DetailsPanel({ taskId, hidden, onClear }: DetailsProps) {
  const { t } = useTranslation('blendrun');
  const task = useBlendrunStore((s) => (s.currentTask?.id === taskId ? s.currentTask : null));
  const derived = useBlendrunStore((s) => s.derived[taskId]);
  const previewLoading = useBlendrunStore((s) => s.previewLoading);
  const publishLoading = useBlendrunStore((s) => s.publishLoading);
  const [height, setHeight] = useState(DETAILS_HEIGHT);
  const [open, setOpen] = useState(true);
  if (!task) return null;
  const previewSql = derived?.previewSql ?? null;
  const previewSteps = derived?.previewSteps ?? [];
  const result = derived?.publishResult ?? null;
  const steps = task.executionSteps?.length ? task.executionSteps : (result?.steps ?? []);
  const sql = task.latestSql ?? result?.sql ?? null;
  const instanceId = task.latestInstanceId ?? result?.instanceId ?? null;
  const logviewUrl = task.latestLogviewUrl ?? result?.logviewUrl ?? null;
  const error = task.latestError ?? result?.error ?? null;
  const pill = runPill(task.status) ?? runPill(result?.status);
  const stepStatus = (s: string) =>
    ['running', 'success', 'failed'].includes(s) ? t(`stepStatus.${s}`) : t('stepStatus.pending');
  const loading = previewLoading || publishLoading;
  const hasPreview = !hidden && (previewSql !== null || previewSteps.length > 0);
  const hasRun = !hidden && (steps.length > 0 || sql !== null);
  let body;
  if (previewLoading) body = <div>{t('generatingSql')}</div>;
  else if (publishLoading) body = <div>{t('publishing')}</div>;
  else if (hasPreview) {
    body = (
      <div data-testid="blendrun-preview">
        <div>
          {t('mode')} <span className="br-pill">{t('previewMode')}</span>{' '}
          {t('unitsInOrder', { n: previewSteps.length })}
        </div>
        <div className="br-section-title">{t('stepPlan')}</div>
        {previewSteps.map((s) => (
          <div key={s.stepIndex} className="br-step" data-testid="blendrun-preview-step">
            <div>
              <strong>Step {s.stepIndex}</strong> {s.description}{' '}
              <span className="br-pill">{t('stepStatus.pending')}</span>
            </div>
            <div>{t('stepSql')}</div>
            <Sql text={s.sql ?? ''} />
          </div>
        ))}
        <div className="br-section-title">{t('previewTotalSql')}</div>
        <Sql text={previewSql ?? ''} />
      </div>
    );
  } else if (hasRun) {
    const done = steps.filter((s) => s.status === 'success').length;
    body = (
      <div data-testid="blendrun-run">
        <div>
          {t('statusLabel')}{' '}
          <span className={`br-pill${pill ? ` br-pill-${pill}` : ''}`} data-testid="blendrun-run-status">
            {pill ? t(`stepStatus.${pill}`) : t('stepStatus.pending')}
          </span>{' '}
          {t('progress', { done, total: steps.length })}
        </div>
        {instanceId ? <div>Instance ID: {instanceId}</div> : null}
        {logviewUrl ? (
          <a href={logviewUrl} target="_blank" rel="noreferrer">
            {t('viewLogview')}
          </a>
        ) : null}
        {error ? (
          <div className="br-error">
            {t('errorLabel')} {error}
          </div>
        ) : null}
        <div className="br-section-title">{t('stepDetails')}</div>
        {steps.map((s) => (
          <div key={s.stepIndex} className="br-step" data-testid="blendrun-run-step" data-status={s.status}>
            <div>
              <strong>Step {s.stepIndex}</strong> {s.description}{' '}
              <span className="br-pill">{stepStatus(s.status)}</span>
            </div>
            {s.instanceId ? <div>Instance ID: {s.instanceId}</div> : null}
            {s.startedAt ? (
              <div>
                {t('startedAt')} {new Date(s.startedAt).toLocaleString(undefined, { hour12: false })}
              </div>
            ) : null}
            {s.endedAt ? (
              <div>
                {t('endedAt')} {new Date(s.endedAt).toLocaleString(undefined, { hour12: false })}
              </div>
            ) : null}
            {s.startedAt && s.endedAt && s.endedAt >= s.startedAt ? (
              <div>
                {t('duration')} {formatStepDuration(s.endedAt - s.startedAt)}
              </div>
            ) : null}
            {s.logviewUrl ? (
              <a href={s.logviewUrl} target="_blank" rel="noreferrer">
                {t('viewStepLogview')}
              </a>
            ) : null}
            {s.sql ? <Sql text={s.sql} /> : null}
            {s.error ? <div className="br-error">{s.error}</div> : null}
          </div>
        ))}
        {sql ? (
          <>
            <div className="br-section-title">{t('planSql')}</div>
            <Sql text={sql} />
          </>
        ) : null}
      </div>
    );
  } else body = <div className="br-note">{t('detailsEmpty')}</div>;

  const startResize = (e: React.PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = height;
    const move = (ev: PointerEvent) =>
      setHeight(clampDetailsHeight(startHeight + startY - ev.clientY, window.innerHeight));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    setOpen(true);
  };
  return (
    <div
      className="br-details"
      data-testid="blendrun-details"
      style={open ? { height } : undefined}
      data-open={open}
    >
      <div
        className="br-details-resize"
        title={t('resizeDetails')}
        data-testid="blendrun-details-resize"
        onPointerDown={startResize}
      />
      <div className="br-details-header">
        <button
          type="button"
          className="br-details-toggle"
          data-testid="blendrun-details-toggle"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? '▾' : '▸'} {t('details')}
        </button>
        {pill ? (
          <span className={`br-pill br-pill-${pill}`} data-testid="blendrun-details-pill">
            {t(`stepStatus.${pill}`)}
          </span>
        ) : null}
        <span className="br-spacer" />
        {!loading && (hasPreview || hasRun) ? (
          <button
            type="button"
            data-testid="blendrun-details-clear"
            onClick={() => {
              useBlendrunStore.getState().clearPreviewResult(taskId);
              useBlendrunStore.getState().clearPublishResult(taskId);
              onClear();
            }}
          >
            {t('clear')}
          </button>
        ) : null}
      </div>
      {open ? <div className="br-details-body">{body}</div> : null}
    </div>
  );
}

function LeftColumn({ taskId }: { taskId: string }) {
  const { t, i18n } = useTranslation('blendrun');
  const language = i18n.language;
  const task = useBlendrunStore((s) => (s.currentTask?.id === taskId ? s.currentTask : null));
  const derived = useBlendrunStore((s) => s.derived[taskId]);
  const operators = useBlendrunStore((s) => s.operators);
  const columns = derived?.tableColumns ?? [];
  const search = derived?.operatorSearch ?? '';
  const open = derived?.expandedCategories ?? null;
  const matching = operators.filter((o) => operatorMatches(o, search));
  // Groups are keyed the same in both languages, so a folded group stays folded when the
  // language changes; only the shown name follows it.
  const groups = new Map<string, OperatorRecord[]>();
  for (const o of matching) {
    const key = o.category_cn || o.category || 'other';
    groups.set(key, [...(groups.get(key) ?? []), o]);
  }
  const drag = (payload: DragPayload) => (e: React.DragEvent) => writeDragPayload(e.dataTransfer, payload);
  return (
    <div className="br-left">
      <div className="br-left-title">
        {t('tableColumns')} <span>{t('columnCount', { n: columns.length })}</span>
      </div>
      {columns.length === 0 ? (
        <div className="br-note">{task?.tableName ? t('common:loading') : t('chooseTableForColumns')}</div>
      ) : null}
      {columns.map((c) => (
        <div
          key={c.name}
          className={`br-column${c.isPartition ? ' dim' : ''}`}
          draggable
          data-testid={`blendrun-column-${c.name}`}
          onDragEnd={dragEndedElsewhere}
          onDragStart={drag({
            type: 'column',
            columnName: c.name,
            columnType: c.normalizedType as ColumnType,
            isPartition: c.isPartition,
          })}
        >
          <span style={{ color: TYPE_COLOUR[c.normalizedType] }}>{c.name}</span> <small>{c.type}</small>{' '}
          {c.isPartition ? <small>{t('partition')}</small> : null}
        </div>
      ))}
      {task?.tableName ? (
        <div
          className="br-column br-new-column-source"
          draggable
          title={t('newColumnHint')}
          data-testid="blendrun-new-column"
          onDragEnd={dragEndedElsewhere}
          onDragStart={drag({
            type: 'column',
            columnName: '',
            columnType: 'binary',
            isPartition: false,
            isNew: true,
          })}
        >
          + {t('newColumn')}
        </div>
      ) : null}
      <div className="br-left-title">
        {t('operatorLibrary')} <span>{t('operatorCount', { n: operators.length })}</span>
      </div>
      <input
        placeholder={t('searchOperators')}
        value={search}
        onChange={(e) => useBlendrunStore.getState().setOperatorSearch(taskId, e.target.value)}
      />
      {operators.length === 0 ? (
        <div className="br-note">{t('noOperators')}</div>
      ) : matching.length === 0 ? (
        <div className="br-note">{t('noMatchingOperators')}</div>
      ) : null}
      {[...groups.entries()].map(([name, ops]) => {
        const isOpen = open === null || open.has(name);
        return (
          <div key={name}>
            <button
              type="button"
              className="br-group"
              onClick={() => {
                const next = new Set(open ?? groups.keys());
                if (isOpen) next.delete(name);
                else next.add(name);
                useBlendrunStore.getState().setExpandedCategories(taskId, next);
              }}
            >
              {isOpen ? '▾' : '▸'} {ops[0] ? categoryName(ops[0], language) : name} ({ops.length})
            </button>
            {isOpen
              ? ops.map((o) => (
                  <div
                    key={o.id}
                    className={`br-operator${o.availability === 'disabled' ? ' dim' : ''}`}
                    title={operatorDescription(o, language)}
                    draggable={o.availability !== 'disabled'}
                    data-testid={`blendrun-operator-${o.id}`}
                    onDragEnd={dragEndedElsewhere}
                    onDragStart={
                      o.availability !== 'disabled' ? drag({ type: 'operator', operator: o }) : undefined
                    }
                  >
                    {operatorName(o, language)}
                    {o.availability === 'experimental' ? <small> {t('experimental')}</small> : null}
                    {o.availability === 'disabled' ? <small> {t('unavailable')}</small> : null}
                  </div>
                ))
              : null}
          </div>
        );
      })}
    </div>
  );
}

/** The editor tab of one Blendrun task. */
export function BlendrunTaskTab({ tab }: TabViewProps) {
  const { t } = useTranslation('blendrun');
  const taskId = tab.blendrunTaskId ?? '';
  const task = useBlendrunStore((s) => (s.currentTask?.id === taskId ? s.currentTask : null));
  const context = useBlendrunStore((s) => s.derived[taskId]?.tableContext ?? null);
  const [workerOpen, setWorkerOpen] = useState(false);
  const [confirmOverwrite, setConfirmOverwrite] = useState<string[] | null>(null);
  const [detailsHidden, setDetailsHidden] = useState(false);
  const hideDetails = useCallback(() => setDetailsHidden(true), []);

  useEffect(() => {
    const store = useBlendrunStore.getState();
    void Promise.all([store.loadTasks(), store.loadOperators()]).then(() =>
      useBlendrunStore.getState().setCurrentTask(taskId),
    );
    const unload = () => {
      useBlendrunStore.getState().saveDraftToLocal(taskId);
      useBlendrunStore.getState().flushDraftAutosave(taskId);
    };
    window.addEventListener('beforeunload', unload);
    return () => {
      window.removeEventListener('beforeunload', unload);
      useBlendrunStore.getState().flushDraftAutosave(taskId);
      if (useBlendrunStore.getState().currentTaskId === taskId)
        useBlendrunStore.getState().setCurrentTask(null);
    };
  }, [taskId]);

  const tableName = task?.tableName;
  const connectionId = task?.connectionId;
  const project = task?.project;
  const schemaName = task?.schemaName;
  useEffect(() => {
    if (tableName && connectionId && project)
      void useBlendrunStore.getState().loadTableContext(tableName, connectionId, project, schemaName);
  }, [tableName, connectionId, project, schemaName]);

  const running = task?.status === 'running' || task?.status === 'publishing';
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => void useBlendrunStore.getState().loadCurrentTask(taskId), 5000);
    return () => clearInterval(timer);
  }, [running, taskId]);
  // A run that ended well may have added target columns: the column list shows them.
  const succeeded = task?.status === 'success';
  useEffect(() => {
    if (succeeded && tableName && connectionId && project)
      void useBlendrunStore.getState().loadTableContext(tableName, connectionId, project, schemaName);
  }, [succeeded, tableName, connectionId, project, schemaName]);

  if (!task) return <div className="br-tab">{t('common:loading')}</div>;
  const operatorCount = task.pipeline.nodes.filter((n) => n.type === 'operator').length;
  const columns = context?.columns ?? [];

  const save = async () => {
    try {
      await useBlendrunStore
        .getState()
        .updateTask(taskId, { pipeline: task.pipeline, workerConfig: task.workerConfig });
      addToast(t('draftSaved'), 'success');
    } catch {
      addToast(t('saveFailed'), 'error');
    }
  };
  // A new target column without a usable name would only fail on the server.
  const namesUsable = () => {
    const problem = firstNameProblem(task.pipeline, context?.columns ?? []);
    if (!problem) return true;
    addToast(`${t('newColumnUnusable')}: ${t(problem.key, problem.values)}`, 'error');
    return false;
  };
  const preview = async () => {
    if (!namesUsable()) return;
    setDetailsHidden(false);
    try {
      await useBlendrunStore
        .getState()
        .updateTask(taskId, { pipeline: task.pipeline, workerConfig: task.workerConfig });
      useBlendrunStore.getState().clearPublishResult(taskId);
      await useBlendrunStore.getState().fetchPreviewSql(taskId);
      addToast(t('previewDone'), 'success');
    } catch (e) {
      addToast(`${t('previewFailed')}${e instanceof Error ? `: ${e.message}` : ''}`, 'error');
    }
  };
  const publish = async () => {
    setConfirmOverwrite(null);
    setDetailsHidden(false);
    try {
      await useBlendrunStore
        .getState()
        .updateTask(taskId, { pipeline: task.pipeline, workerConfig: task.workerConfig });
      useBlendrunStore.getState().clearPreviewResult(taskId);
      await useBlendrunStore.getState().publishTask(taskId);
      addToast(t('published'), 'success');
    } catch (e) {
      addToast(`${t('publishFailed')}${e instanceof Error ? `: ${e.message}` : ''}`, 'error');
    }
  };
  // Writing into a column that already holds data replaces it: that is asked first.
  const askPublish = () => {
    if (operatorCount === 0) {
      addToast(t('addOperatorFirst'), 'info');
      return;
    }
    if (!namesUsable()) return;
    const targets = task.pipeline.nodes
      .filter((n) => !isOperatorData(n.data) && task.pipeline.edges.some((e) => e.target === n.id))
      .map((n) => (isOperatorData(n.data) ? '' : n.data.columnName))
      .filter((name) => columns.some((c) => c.name.toLowerCase() === name.toLowerCase()));
    if (targets.length) setConfirmOverwrite(targets);
    else void publish();
  };

  return (
    <div className="br-tab" data-testid="blendrun-task-tab">
      <div className="br-header">
        <button type="button" onClick={() => useTabStore.getState().closeTab(tab.id)}>
          ← {t('backToList')}
        </button>
        <TableChooser taskId={taskId} />
        <span className="br-pill" data-testid="blendrun-status">
          {statusText(t, task.status)}
        </span>
        <span className={`br-ready${operatorCount > 0 ? ' ok' : ''}`}>
          {task.tableName
            ? t('readiness', { columns: columns.length, operators: operatorCount })
            : t('noTable')}
          {context?.isDeltaTable ? <span className="br-badge">Delta</span> : null}
        </span>
        <span className="br-spacer" />
        <div className="br-worker">
          <button
            type="button"
            title={t('workerTooltip')}
            onClick={() => setWorkerOpen((o) => !o)}
            data-testid="blendrun-worker"
          >
            {task.workerConfig.cu}CU
          </button>
          {workerOpen ? (
            <div className="br-worker-menu">
              <div>{t('workerMenu')}</div>
              {WORKER_CONFIGS.map((w) => (
                <button
                  key={w.cu}
                  type="button"
                  className={w.cu === task.workerConfig.cu ? 'current' : ''}
                  onClick={() => {
                    useBlendrunStore.getState().updateWorkerConfig({ cu: w.cu, memoryMB: w.memoryMB });
                    setWorkerOpen(false);
                  }}
                >
                  {w.label}
                </button>
              ))}
            </div>
          ) : null}
        </div>
        <button
          type="button"
          title={t('saveTooltip')}
          data-testid="blendrun-save"
          onClick={() => void save()}
        >
          {t('save')}
        </button>
        <button
          type="button"
          title={t('previewTooltip')}
          data-testid="blendrun-preview-button"
          onClick={() => void preview()}
        >
          {t('preview')}
        </button>
        <button type="button" title={t('publishTooltip')} data-testid="blendrun-publish" onClick={askPublish}>
          {t('publish')}
        </button>
      </div>
      <div className="br-body">
        <LeftColumn taskId={taskId} />
        <ReactFlowProvider>
          <Canvas taskId={taskId} onEdit={hideDetails} />
        </ReactFlowProvider>
      </div>
      <DetailsPanel taskId={taskId} hidden={detailsHidden} onClear={hideDetails} />
      <ConfirmDialog
        open={confirmOverwrite !== null}
        title={t('overwriteTitle')}
        message={t('overwriteMessage', { columns: (confirmOverwrite ?? []).join(', ') })}
        variant="warning"
        onConfirm={() => void publish()}
        onCancel={() => setConfirmOverwrite(null)}
      />
    </div>
  );
}
