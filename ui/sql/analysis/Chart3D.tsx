import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import Plotly from 'plotly.js-gl3d-dist-min';
import type { ResultRow } from '../execution/executeSql';
import { axis3D, surfaceGrid, threeDAxes, type Axis3D, type ChartConfig, type Point3 } from './chartConfig';
import { cellNumber, cellText } from './values';

const CAMERA: Record<string, Point3> = {
  bar3d: { x: 1.5, y: 1.5, z: 1.2 },
  scatter3d: { x: 1.5, y: 1.5, z: 1.5 },
  surface3d: { x: 1.87, y: 0.88, z: 0.64 },
  heatmap3d: { x: 1.5, y: 1.5, z: 1.2 },
};

type Trace = Record<string, unknown>;

function axisLayout(title: string, axis: Axis3D | null): Record<string, unknown> {
  const out: Record<string, unknown> = { title: { text: title } };
  if (axis?.ticks)
    Object.assign(out, { tickmode: 'array', tickvals: axis.ticks.values, ticktext: axis.ticks.labels });
  return out;
}

function hover(names: string[], values: unknown[][]): string[] {
  return (values[0] ?? []).map((_, i) =>
    names.map((n, k) => `${n}: ${cellText(values[k]?.[i]) ?? 'NULL'}`).join('<br>'),
  );
}

interface Figure {
  data: Trace[];
  axes: [Axis3D | null, Axis3D | null];
}

function pointFigure(rows: readonly ResultRow[], config: ChartConfig, y: string, z: string): Figure {
  const xs = axis3D(rows.map((r) => r[config.xAxis]));
  const ys = axis3D(rows.map((r) => r[y]));
  const zs = rows.map((r) => cellNumber(r[z]));
  const { color } = threeDAxes(config);
  const names = [config.xAxis, y, z];
  const text = hover(names, [rows.map((r) => r[config.xAxis]), rows.map((r) => r[y]), zs]);
  const colorscale = config.surface?.colorscale ?? 'Viridis';
  if (config.chartType === 'scatter3d') {
    const colours = color ? rows.map((r) => cellNumber(r[color])) : zs;
    return {
      axes: [xs, ys],
      data: [
        {
          type: 'scatter3d',
          mode: 'markers',
          x: xs.values,
          y: ys.values,
          z: zs,
          text,
          hoverinfo: 'text',
          marker: {
            size: 6,
            opacity: 0.8,
            color: colours,
            colorscale,
            colorbar: { title: { text: color ?? z } },
          },
        },
      ],
    };
  }
  // Bars: one line per row from the floor to its value, broken apart by gaps, and a marker on top.
  const lx: (number | null)[] = [];
  const ly: (number | null)[] = [];
  const lz: (number | null)[] = [];
  const lc: string[] = [];
  const palette = config.colorPalette;
  rows.forEach((_, i) => {
    const zi = zs[i];
    if (zi === null || zi === undefined) return;
    const c = palette[i % palette.length] ?? '#888';
    const xi = xs.values[i] ?? null;
    const yi = ys.values[i] ?? null;
    lx.push(xi, xi, null);
    ly.push(yi, yi, null);
    lz.push(0, zi, null);
    lc.push(c, c, c);
  });
  return {
    axes: [xs, ys],
    data: [
      {
        type: 'scatter3d',
        mode: 'lines',
        x: lx,
        y: ly,
        z: lz,
        line: { width: 8, color: lc },
        hoverinfo: 'skip',
        showlegend: false,
      },
      {
        type: 'scatter3d',
        mode: 'markers',
        x: xs.values,
        y: ys.values,
        z: zs,
        text,
        hoverinfo: 'text',
        marker: { size: 12, color: zs, colorscale, colorbar: { title: { text: z } } },
      },
    ],
  };
}

function gridAxis(values: string[]): Axis3D {
  const numbers = values.map(cellNumber);
  if (numbers.every((n) => n !== null)) return { values: numbers, ticks: null };
  return { values: values.map((_, i) => i), ticks: { values: values.map((_, i) => i), labels: values } };
}

export function Chart3D({
  rows,
  config,
  title,
}: {
  rows: readonly ResultRow[];
  config: ChartConfig;
  title: string;
}) {
  const { t } = useTranslation('chart');
  const ref = useRef<HTMLDivElement>(null);
  const { y, z } = threeDAxes(config);
  const surface = config.chartType === 'surface3d' || config.chartType === 'heatmap3d';
  // A plain string, so the memo may depend on it: a language change names empty values anew.
  const empty = String(t('analysisLabels:empty'));
  const grid = useMemo(
    () => (y && z && surface ? surfaceGrid(rows, config.xAxis, y, z, empty) : null),
    [rows, config.xAxis, y, z, surface, empty],
  );

  useEffect(() => {
    const el = ref.current;
    if (!el || !y || !z || (grid && !grid.drawable)) return;
    let figure: Figure;
    if (grid) {
      const gx = gridAxis(grid.xs);
      const gy = gridAxis(grid.ys);
      const heat = config.chartType === 'heatmap3d';
      const contours = heat || config.surface?.contours;
      figure = {
        axes: [gx, gy],
        data: [
          {
            type: 'surface',
            x: gx.values,
            y: gy.values,
            z: grid.z,
            colorscale: config.surface?.colorscale ?? 'Viridis',
            showscale: !heat,
            colorbar: { title: { text: z } },
            hovertemplate: `${config.xAxis}: %{x}<br>${y}: %{y}<br>${z}: %{z}<extra></extra>`,
            contours: contours ? { z: { show: true, usecolormap: true, project: { z: !!heat } } } : undefined,
          },
        ],
      };
    } else {
      figure = pointFigure(rows, config, y, z);
    }
    const style = getComputedStyle(el);
    const fg = style.getPropertyValue('--color-fg-default').trim() || '#888';
    const layout = {
      title: { text: title },
      autosize: true,
      showlegend: false,
      paper_bgcolor: 'rgba(0,0,0,0)',
      font: { color: fg, size: 12 },
      margin: { l: 0, r: 0, t: 40, b: 0 },
      scene: {
        xaxis: axisLayout(config.xAxis, figure.axes[0]),
        yaxis: axisLayout(y, figure.axes[1]),
        zaxis: { title: { text: z } },
        camera: { eye: config.camera?.eye ?? CAMERA[config.chartType], center: config.camera?.center },
      },
    };
    void Plotly.newPlot(el, figure.data, layout, { responsive: true, displaylogo: false });
    return () => Plotly.purge(el);
  }, [rows, config, y, z, grid, title]);

  if (grid && !grid.drawable) {
    return (
      <div className="an-empty" data-testid="chart-message">
        <div className="an-empty-title">{t('surfaceEmpty')}</div>
        <div className="an-dim">{t('surfaceHint')}</div>
      </div>
    );
  }
  return (
    <div className="an-chart-canvas" data-testid="chart-3d">
      {grid?.reduced && <div className="an-note">{t('gridReduced', { count: grid.xs.length })}</div>}
      <div ref={ref} className="an-plot" />
    </div>
  );
}
