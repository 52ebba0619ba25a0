import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  PolarAngleAxis,
  PolarGrid,
  PolarRadiusAxis,
  Radar,
  RadarChart,
  ResponsiveContainer,
  Scatter,
  ScatterChart,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import { memo, useMemo } from 'react';
import type { ResultRow } from '../execution/executeSql';
import { chartData, chartLabels, type ChartConfig } from './chartConfig';
import { HoverChannel, ScatterLayer, ScatterTooltip } from './ScatterLayer';
import { scatterAxes, scatterData, type ScatterAxis, type ScatterData } from './scatterPoints';

const MARGIN = { top: 20, right: 30, left: 20, bottom: 20 };
const TICK = { fontSize: 12 };

// Column names may hold dots or brackets, which a string data key would read as a path. The
// chart library registers each series by its data key: a new function on every render would make
// it register every series again and draw the whole chart once more, so each name keeps one.
const accessors = new Map<string, (row: ResultRow) => number | string | null>();
function key(name: string) {
  let get = accessors.get(name);
  if (!get) {
    // Column names of every result charted in the session: kept few by starting again.
    if (accessors.size >= 1_000) accessors.clear();
    get = (row: ResultRow) => row[name] as number | string | null;
    accessors.set(name, get);
  }
  return get;
}

function Grid({ on }: { on: boolean }) {
  return on ? <CartesianGrid strokeDasharray="3 3" strokeOpacity={0.3} /> : null;
}

/**
 * Memoised on its rows and configuration: opening or closing the configuration panel, or a render
 * of the view around it, must not draw thousands of marks again.
 */
export const Chart2D = memo(function Chart2D({
  rows,
  config,
}: {
  rows: readonly ResultRow[];
  config: ChartConfig;
}) {
  const isScatter = config.chartType === 'scatter';
  // A scatter reads its columns straight into number arrays for the canvas; row objects for
  // 100,000 points would only be thrown away.
  const data = useMemo(() => (isScatter ? [] : chartData(rows, config)), [rows, config, isScatter]);
  const scatter = useMemo(
    () => (isScatter ? scatterData(rows, config, chartLabels().empty) : null),
    [rows, config, isScatter],
  );
  const channel = useMemo(() => new HoverChannel(), []);
  const chart = useMemo(
    () => (scatter ? scatterDrawing(scatter, config, channel) : drawing(data, config)),
    [data, scatter, config, channel],
  );
  return (
    <div className="an-chart-canvas" data-testid="chart-2d">
      {config.title && <div className="an-chart-title">{config.title}</div>}
      <ResponsiveContainer width="100%" height="100%" minHeight={240}>
        {chart}
      </ResponsiveContainer>
      {scatter && (
        <ScatterTooltip data={scatter} xName={config.xAxis} colours={config.colorPalette} channel={channel} />
      )}
    </div>
  );
});

function axisProps(axis: ScatterAxis) {
  const labels = axis.labels;
  return {
    type: 'number' as const,
    domain: axis.domain,
    ticks: axis.ticks,
    allowDataOverflow: true,
    tick: TICK,
    tickFormatter: labels ? (v: number) => labels[v] ?? '' : undefined,
  };
}

/**
 * The scatter: axes, grid and legend by the chart library over the points' bounds, the points on
 * a canvas layer. The series are registered without data so the legend lists them in their colours.
 */
function scatterDrawing(data: ScatterData, config: ChartConfig, channel: HoverChannel): React.ReactElement {
  const palette = config.colorPalette;
  const axes = scatterAxes(data);
  return (
    <ScatterChart margin={MARGIN}>
      <Grid on={config.showGrid} />
      <XAxis dataKey="x" name={config.xAxis} {...axisProps(axes.x)} interval="preserveStartEnd" />
      <YAxis dataKey="y" {...axisProps(axes.y)} />
      {config.showLegend ? <Legend /> : null}
      {config.yAxis.map((y, i) => (
        <Scatter key={y} name={y} data={[]} fill={palette[i % palette.length]} isAnimationActive={false} />
      ))}
      <ScatterLayer
        data={data}
        colours={palette}
        xDomain={axes.x.domain}
        yDomain={axes.y.domain}
        channel={channel}
      />
    </ScatterChart>
  );
}

function drawing(data: ResultRow[], config: ChartConfig): React.ReactElement {
  const palette = config.colorPalette;
  const colour = (i: number) => palette[i % palette.length];
  const { xAxis: x, yAxis: ys, showLegend, showGrid, stacked } = config;
  const stackId = stacked && ys.length >= 2 ? 'stack' : undefined;
  const legend = showLegend ? <Legend /> : null;
  // Grid, axes, tooltip and legend: what every cartesian chart draws around its series.
  const frame = (xAxis: React.ReactElement, yAxis: React.ReactElement) => (
    <>
      <Grid on={showGrid} />
      {xAxis}
      {yAxis}
      <Tooltip />
      {legend}
    </>
  );
  const categoryFrame = frame(<XAxis dataKey={key(x)} tick={TICK} />, <YAxis tick={TICK} />);
  const bars = ys.map((y, i) => (
    <Bar key={y} name={y} dataKey={key(y)} stackId={stackId} fill={colour(i)} isAnimationActive={false} />
  ));
  let chart: React.ReactElement;
  switch (config.chartType) {
    case 'line':
      chart = (
        <LineChart data={data} margin={MARGIN}>
          {categoryFrame}
          {ys.map((y, i) => (
            <Line
              key={y}
              name={y}
              type="monotone"
              dataKey={key(y)}
              stroke={colour(i)}
              strokeWidth={2}
              dot={{ r: 4 }}
              activeDot={{ r: 6 }}
              isAnimationActive={false}
            />
          ))}
        </LineChart>
      );
      break;
    case 'area':
      chart = (
        <AreaChart data={data} margin={MARGIN}>
          {categoryFrame}
          {ys.map((y, i) => (
            <Area
              key={y}
              name={y}
              type="monotone"
              dataKey={key(y)}
              stackId={stackId}
              stroke={colour(i)}
              fill={colour(i)}
              fillOpacity={0.6}
              strokeWidth={2}
              isAnimationActive={false}
            />
          ))}
        </AreaChart>
      );
      break;
    case 'pie':
    case 'donut': {
      const donut = config.chartType === 'donut';
      const single = ys.length === 1;
      chart = (
        <PieChart margin={MARGIN}>
          <Tooltip />
          {legend}
          {ys.map((y, i) => {
            const inner = donut ? (single ? 60 : 20 + 25 * i) : single ? 0 : 30 * i;
            const outer = donut ? (single ? 80 : 45 + 25 * i) : single ? 80 : 40 + 30 * i;
            return (
              <Pie
                key={y}
                name={y}
                data={data}
                dataKey={key(y)}
                nameKey={key(x)}
                innerRadius={inner}
                outerRadius={outer}
                paddingAngle={donut ? 2 : 0}
                label={
                  !donut && single
                    ? ({ name, percent }: { name?: string; percent?: number }) =>
                        `${name}: ${Math.round((percent ?? 0) * 100)}%`
                    : false
                }
                labelLine={!donut && single}
                isAnimationActive={false}
              >
                {data.map((_, row) => (
                  <Cell key={row} fill={colour(row)} />
                ))}
              </Pie>
            );
          })}
        </PieChart>
      );
      break;
    }
    case 'horizontalBar':
      chart = (
        <BarChart data={data} layout="vertical" margin={{ ...MARGIN, left: 40 }}>
          {frame(
            <XAxis type="number" tick={TICK} />,
            <YAxis type="category" dataKey={key(x)} width={80} tick={TICK} />,
          )}
          {bars}
        </BarChart>
      );
      break;
    case 'radar':
      chart = (
        <RadarChart data={data} outerRadius="80%" margin={MARGIN}>
          <PolarGrid />
          <PolarAngleAxis dataKey={key(x)} tick={TICK} />
          <PolarRadiusAxis tick={TICK} />
          <Tooltip />
          {legend}
          {ys.map((y, i) => (
            <Radar
              key={y}
              name={y}
              dataKey={key(y)}
              stroke={colour(i)}
              fill={colour(i)}
              fillOpacity={0.6}
              isAnimationActive={false}
            />
          ))}
        </RadarChart>
      );
      break;
    default:
      chart = (
        <BarChart data={data} margin={MARGIN}>
          {categoryFrame}
          {bars}
        </BarChart>
      );
  }
  return chart;
}
