import { Handle, Position, type NodeProps } from '@xyflow/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBlendrunStore } from '../state/blendrunStore';
import { checkNewColumnName, MAX_COLUMN_NAME } from '../state/newColumn';
import { operatorName, optionLabel, paramLabel } from '../state/operatorText';
import type { ColumnNodeData, OperatorNodeData, ParamValue } from '../state/types';
import { isOperatorData } from '../state/types';

export const TYPE_COLOUR: Record<string, string> = {
  binary: '#a855f7',
  blob: '#f97316',
  string: '#3b82f6',
  other: '#9ca3af',
};

/** A table column on the canvas: a source, or the target a result is written to. */
export function ColumnNode({ id, data }: NodeProps) {
  const { t } = useTranslation('blendrun');
  const d = data as unknown as ColumnNodeData;
  return (
    <div
      className={`br-node br-column-node${d.isPartition ? ' dim' : ''}${d.isNew ? ' br-new-column' : ''}`}
      style={{ borderColor: TYPE_COLOUR[d.columnType] ?? TYPE_COLOUR.other }}
      data-testid="blendrun-column-node"
    >
      <Handle type="target" position={Position.Left} />
      {d.isNew ? (
        <NewColumnName nodeId={id} name={d.columnName} />
      ) : (
        <div className="br-node-title">{d.columnName || t('unnamedColumn')}</div>
      )}
      {d.isPartition ? <div className="br-node-sub">{t('partitionColumn')}</div> : null}
      <div className="br-node-sub">{d.columnType}</div>
      <Handle type="source" position={Position.Right} />
    </div>
  );
}

/** The name field of a new target column, checked as the user types. */
function NewColumnName({ nodeId, name }: { nodeId: string; name: string }) {
  const { t } = useTranslation('blendrun');
  const columns = useBlendrunStore((s) =>
    s.currentTaskId ? s.derived[s.currentTaskId]?.tableColumns : null,
  );
  const pipeline = useBlendrunStore((s) => s.currentTask?.pipeline);
  const outcome = pipeline ? checkNewColumnName(name, nodeId, columns ?? [], pipeline) : null;
  const rename = (next: string) => {
    const task = useBlendrunStore.getState().currentTask;
    if (!task) return;
    useBlendrunStore.getState().updatePipeline({
      ...task.pipeline,
      nodes: task.pipeline.nodes.map((n) =>
        n.id === nodeId && !isOperatorData(n.data) ? { ...n, data: { ...n.data, columnName: next } } : n,
      ),
    });
  };
  return (
    <div className="br-new-column-name nodrag">
      <div className="br-node-sub">{t('newColumnLabel')}</div>
      <input
        type="text"
        value={name}
        placeholder={t('unnamedColumn')}
        maxLength={MAX_COLUMN_NAME + 1}
        aria-invalid={outcome !== null && !outcome.ok}
        data-testid="blendrun-new-column-name"
        onChange={(e) => rename(e.target.value)}
      />
      {outcome && !outcome.ok ? (
        <div className="br-error" data-testid="blendrun-new-column-error">
          {t(outcome.problem.key, outcome.problem.values)}
        </div>
      ) : outcome?.ok && outcome.existing ? (
        <div className="br-node-sub" data-testid="blendrun-new-column-existing">
          {t('nameExisting', { name: outcome.existing.name })}
        </div>
      ) : null}
    </div>
  );
}

/** An operator on the canvas with its parameter form. */
export function OperatorNode({ id, data }: NodeProps) {
  const { t, i18n } = useTranslation('blendrun');
  const language = i18n.language;
  const d = data as unknown as OperatorNodeData;
  const [open, setOpen] = useState(false);
  // A node keeps the operator record it was made with; tasks saved before the library named its
  // operators in English take the names from the library as it is now.
  const current = useBlendrunStore((s) =>
    d.operator ? s.operators.find((o) => o.id === d.operator.id) : undefined,
  );
  const op = d.operator;
  if (!op) return <div className="br-node">{t('operatorUndefined')}</div>;
  const named = current ?? op;
  const params = op.config_params ?? [];
  const set = params.filter((p) => d.params?.[p.name] !== undefined && d.params?.[p.name] !== null).length;
  const border =
    op.availability === 'experimental' ? '#eab308' : op.availability === 'disabled' ? '#9ca3af' : '#10b981';
  const change = (name: string, value: ParamValue) =>
    useBlendrunStore.getState().updateNodeParams(id, { ...(d.params ?? {}), [name]: value });
  return (
    <div
      className={`br-node br-operator-node${op.availability === 'disabled' ? ' dim' : ''}`}
      style={{ borderColor: border }}
      data-testid="blendrun-operator-node"
    >
      <Handle type="target" position={Position.Left} />
      <div className="br-node-title">{operatorName(named, language)}</div>
      {op.availability === 'experimental' ? <div className="br-node-sub">{t('experimentalLong')}</div> : null}
      {op.availability === 'disabled' ? <div className="br-node-sub">{t('unavailable')}</div> : null}
      {params.length ? (
        <div className="br-node-sub">
          {t('paramsSet', { set, total: params.length })}{' '}
          <button
            type="button"
            className="nodrag"
            data-testid="blendrun-configure-params"
            onClick={() => setOpen((o) => !o)}
          >
            {t('configureParams')}
          </button>
        </div>
      ) : null}
      {open ? (
        <div className="br-param-form nodrag">
          {params.map((p) => {
            const value = d.params?.[p.name] ?? null;
            return (
              <label key={p.name}>
                <span>
                  {paramLabel(current?.config_params?.find((c) => c.name === p.name) ?? p, language)}
                </span>
                {p.ui === 'select' ? (
                  <select
                    value={value === null ? '' : String(value)}
                    data-testid={`blendrun-param-${p.name}`}
                    onChange={(e) => change(p.name, e.target.value === '' ? null : e.target.value)}
                  >
                    <option value="">{t('defaultOption')}</option>
                    {(p.options ?? []).map((o) => (
                      <option key={o.value} value={o.value}>
                        {optionLabel(o, language)}
                      </option>
                    ))}
                  </select>
                ) : p.ui === 'input_number' ? (
                  <input
                    type="number"
                    min={p.min}
                    max={p.max}
                    placeholder={
                      p.default !== undefined && p.default !== null ? String(p.default) : t('defaultOption')
                    }
                    value={value === null ? '' : String(value)}
                    data-testid={`blendrun-param-${p.name}`}
                    onChange={(e) => change(p.name, e.target.value === '' ? null : Number(e.target.value))}
                  />
                ) : (
                  <input
                    type="text"
                    value={value === null ? '' : String(value)}
                    data-testid={`blendrun-param-${p.name}`}
                    onChange={(e) => change(p.name, e.target.value === '' ? null : e.target.value)}
                  />
                )}
              </label>
            );
          })}
        </div>
      ) : null}
      <div className="br-node-sub">
        {op.primary_input?.column_type ?? 'any'} → {op.primary_output?.column_type ?? 'any'}
      </div>
      <Handle type="source" position={Position.Right} />
    </div>
  );
}
