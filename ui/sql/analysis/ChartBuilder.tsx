import { lazy, Suspense, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import {
  CHART_TYPES,
  STACKABLE,
  chartRows,
  hasNumbers,
  isThreeD,
  resolveChartConfig,
  threeDAxes,
  type ChartConfig,
  type ChartType,
} from './chartConfig';
import './analysis.css';

// Both chart libraries are large; they load the first time a chart of their kind is shown.
const Chart2D = lazy(() => import('./Chart2D').then((m) => ({ default: m.Chart2D })));
const Chart3D = lazy(() => import('./Chart3D').then((m) => ({ default: m.Chart3D })));

export interface ChartBuilderProps {
  result: { columns: ResultColumn[]; rows: ResultRow[] };
  initialConfig?: Partial<ChartConfig>;
  /** Whether the configuration panel starts open (default open). */
  panelOpen?: boolean;
}

function Message({ title, hint }: { title: string; hint?: string }) {
  return (
    <div className="an-empty" data-testid="chart-message">
      <div className="an-empty-title">{title}</div>
      {hint && <div className="an-dim">{hint}</div>}
    </div>
  );
}

function ConfigPanel({
  columns,
  config,
  onChange,
  onClose,
}: {
  columns: readonly ResultColumn[];
  config: ChartConfig;
  onChange: (next: ChartConfig) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation('chart');
  const threeD = isThreeD(config.chartType);
  const set = (patch: Partial<ChartConfig>) => onChange({ ...config, ...patch });
  const toggleY = (name: string) =>
    set({
      yAxis: config.yAxis.includes(name) ? config.yAxis.filter((n) => n !== name) : [...config.yAxis, name],
    });
  return (
    <div className="an-chart-panel" data-testid="chart-config">
      <div className="an-chart-panel-head">
        <strong>{t('panelTitle')}</strong>
        <button type="button" className="an-icon-button" title={t('closePanel')} onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="an-section-title">{t('chartType')}</div>
      <div className="an-type-grid">
        {CHART_TYPES.map((type) => (
          <button
            type="button"
            key={type}
            data-testid={`chart-type-${type}`}
            className={type === config.chartType ? 'active' : undefined}
            aria-pressed={type === config.chartType}
            onClick={() => set({ chartType: type })}
          >
            {t(`types.${type}`)}
          </button>
        ))}
      </div>
      <div className="an-section-title">{t('axes')}</div>
      <label className="an-field">
        <span>{t('xAxis')}</span>
        <select data-testid="chart-x" value={config.xAxis} onChange={(e) => set({ xAxis: e.target.value })}>
          {columns.map((c) => (
            <option key={c.name} value={c.name}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      {threeD ? (
        <>
          <label className="an-field">
            <span>{t('yAxis3d')}</span>
            <select
              data-testid="chart-y"
              value={config.yAxis[0] ?? ''}
              onChange={(e) =>
                set({ yAxis: e.target.value ? [e.target.value, ...config.yAxis.slice(1)] : [] })
              }
            >
              <option value="">{t('chooseColumn')}</option>
              {columns.map((c) => (
                <option key={c.name} value={c.name}>
                  {c.name}
                </option>
              ))}
            </select>
          </label>
          <label className="an-field">
            <span>{t('zAxis')}</span>
            <select
              data-testid="chart-z"
              value={config.zAxis ?? ''}
              onChange={(e) => set({ zAxis: e.target.value || undefined })}
            >
              <option value="">{t('chooseColumn')}</option>
              {columns.map((c) => (
                <option key={c.name} value={c.name}>
                  {c.name}
                </option>
              ))}
            </select>
          </label>
        </>
      ) : (
        <div className="an-field">
          <span>{t('yAxisMulti')}</span>
          <div className="an-checks vertical">
            {columns.map((c) => (
              <label key={c.name}>
                <input
                  type="checkbox"
                  data-testid={`chart-y-${c.name}`}
                  checked={config.yAxis.includes(c.name)}
                  onChange={() => toggleY(c.name)}
                />
                {c.name}
              </label>
            ))}
          </div>
          <div className="an-dim an-small">
            {t('chosen')}
            {config.yAxis.join(', ')}
          </div>
        </div>
      )}
      <div className="an-section-title">{t('display')}</div>
      <label className="an-check">
        <input
          type="checkbox"
          checked={config.showLegend}
          onChange={(e) => set({ showLegend: e.target.checked })}
        />
        {t('showLegend')}
      </label>
      {STACKABLE.has(config.chartType) && (
        <>
          <label className="an-check">
            <input
              type="checkbox"
              data-testid="chart-stacked"
              checked={config.stacked}
              onChange={(e) => set({ stacked: e.target.checked })}
            />
            {t('stacked')}
          </label>
          {config.stacked && config.yAxis.length < 2 && (
            <div className="an-warning" data-testid="chart-stack-warning">
              {t('stackNeedsTwo')}
            </div>
          )}
        </>
      )}
    </div>
  );
}

const MISSING_3D: Partial<Record<ChartType, string>> = {
  bar3d: 'need3dBar',
  scatter3d: 'need3dScatter',
  surface3d: 'need3dSurface',
  heatmap3d: 'need3dHeatmap',
};

function ChartBody({ rows, config }: { rows: readonly ResultRow[]; config: ChartConfig }) {
  const { t } = useTranslation('chart');
  // Plain strings, so the memo may depend on them: a language change names the slices anew.
  const empty = String(t('analysisLabels:empty'));
  const others = String(t('analysisLabels:others'));
  const reduced = useMemo(() => chartRows(rows, config, { empty, others }), [rows, config, empty, others]);
  const title = config.title || t(`types.${config.chartType}`);
  if (!CHART_TYPES.includes(config.chartType)) return <Message title={t('notImplemented')} />;
  if (isThreeD(config.chartType)) {
    const { y, z } = threeDAxes(config);
    if (!y || !z) return <Message title={t(MISSING_3D[config.chartType] ?? 'cannotChart')} />;
  } else if (config.yAxis.length === 0 || !hasNumbers(reduced.rows, config.yAxis)) {
    return <Message title={t('cannotChart')} hint={t('noNumbers')} />;
  }
  return (
    <div className="an-chart-area">
      {reduced.reduction && (
        <div className="an-note" data-testid="chart-reduction">
          {reduced.reduction.kind === 'sample'
            ? t('sampled', { shown: reduced.reduction.shown, total: reduced.reduction.total })
            : t('aggregated', { shown: reduced.reduction.shown, total: reduced.reduction.total })}
        </div>
      )}
      <Suspense
        fallback={
          <div className="an-empty">
            <span className="rs-spinner small" />
          </div>
        }
      >
        {isThreeD(config.chartType) ? (
          <Chart3D rows={reduced.rows} config={config} title={title} />
        ) : (
          <Chart2D rows={reduced.rows} config={config} />
        )}
      </Suspense>
    </div>
  );
}

/** The chart builder; the assistant's views embed it with their own configuration. */
export function ChartBuilder({ result, initialConfig, panelOpen = true }: ChartBuilderProps) {
  const { t } = useTranslation('chart');
  const [config, setConfig] = useState<ChartConfig>(() => resolveChartConfig(result.columns, initialConfig));
  const [open, setOpen] = useState(panelOpen);
  if (result.columns.length < 2) return <Message title={t('cannotChart')} hint={t('needTwoColumns')} />;
  return (
    <div className="an-chart" data-testid="chart-builder" data-chart-type={config.chartType}>
      <div className="an-chart-main">
        {!open && (
          <button
            type="button"
            className="an-open-panel"
            data-testid="chart-open-config"
            onClick={() => setOpen(true)}
          >
            ⚙ {t('configure')}
          </button>
        )}
        <ChartBody rows={result.rows} config={config} />
      </div>
      {open && (
        <ConfigPanel
          columns={result.columns}
          config={config}
          onChange={setConfig}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}

export type { ChartConfig, ChartType };
