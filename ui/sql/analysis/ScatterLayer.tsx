import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { DefaultTooltipContent, usePlotArea, useXAxisScale, useYAxisScale } from 'recharts';
import {
  buildPointIndex,
  discStamp,
  nearestPoint,
  paintPoints,
  scatterXLabel,
  type PointIndex,
  type ScatterData,
} from './scatterPoints';

/** Radius of a point, about the size of the chart library's default scatter symbol. */
const RADIUS = 4.5;
/** How far from a point the pointer may be for its tooltip, in pixels. */
const HOVER_DISTANCE = 12;

export interface ScatterHit {
  series: number;
  row: number;
  /** Where the point is on screen (viewport pixels). */
  clientX: number;
  clientY: number;
}

/** Any colour the canvas understands (names, rgb(), #rgb) as its red, green, blue and alpha bytes. */
function colourBytes(ctx: CanvasRenderingContext2D, colour: string): [number, number, number, number] {
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, 1, 1);
  const [r = 0, g = 0, b = 0, a = 0] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b, a];
}

/**
 * The point under the pointer, handed from the layer inside the chart to the tooltip beside it:
 * hover changes only these two, never the chart around them, which would lay out every axis again.
 */
export class HoverChannel {
  private hit: ScatterHit | null = null;
  private listeners = new Set<() => void>();
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly get = () => this.hit;
  set(hit: ScatterHit | null) {
    const old = this.hit;
    if (old === hit || (old && hit && old.series === hit.series && old.row === hit.row)) return;
    this.hit = hit;
    for (const l of this.listeners) l();
  }
}

/**
 * The scatter's points on one canvas inside the chart's plot area. The chart library draws the
 * axes, grid and legend from the domains it is given; an SVG symbol per point made 100,000
 * points take seconds, while a canvas fills them in tens of milliseconds.
 */
export function ScatterLayer({
  data,
  colours,
  xDomain,
  yDomain,
  channel,
}: {
  data: ScatterData;
  colours: readonly string[];
  xDomain: readonly [number, number];
  yDomain: readonly [number, number];
  channel: HoverChannel;
}) {
  const area = usePlotArea();
  const xScale = useXAxisScale();
  const yScale = useYAxisScale();
  const canvas = useRef<HTMLCanvasElement>(null);
  const index = useRef<PointIndex | null>(null);
  const frame = useRef(0);
  const [dpr] = useState(() => window.devicePixelRatio || 1);
  const stamp = useMemo(() => discStamp(RADIUS * dpr), [dpr]);
  // The effect depends on these numbers, not on the area object, which may be made anew on
  // renders that move nothing.
  const left = area?.x ?? 0;
  const top = area?.y ?? 0;
  const width = Math.max(0, Math.floor(area?.width ?? 0));
  const height = Math.max(0, Math.floor(area?.height ?? 0));

  useLayoutEffect(() => {
    const el = canvas.current;
    if (!el || !xScale || !yScale || width === 0 || height === 0) return;
    el.removeAttribute('data-painted');
    // The axes are linear over the domains given, so two points of each scale make the projection.
    const project = (
      scale: (v: number) => number | undefined,
      [d0, d1]: readonly [number, number],
      at: number,
    ) => {
      const a = scale(d0) ?? 0;
      const b = scale(d1) ?? 0;
      const k = d1 === d0 ? 0 : (b - a) / (d1 - d0);
      return { a: a - at, k, d0 };
    };
    const px = project(xScale as (v: number) => number | undefined, xDomain, left);
    const py = project(yScale as (v: number) => number | undefined, yDomain, top);
    const n = data.count;
    const xs = new Float32Array(n * data.series.length);
    const ys = new Float32Array(n * data.series.length);
    data.series.forEach((s, si) => {
      for (let i = 0; i < n; i++) {
        const k = si * n + i;
        const xv = data.xs[i]!;
        const yv = s.ys[i]!;
        const ok = !Number.isNaN(xv) && !Number.isNaN(yv);
        xs[k] = ok ? px.a + (xv - px.d0) * px.k : NaN;
        ys[k] = ok ? py.a + (yv - py.d0) * py.k : NaN;
      }
    });
    const ctx = el.getContext('2d');
    if (!ctx) return;
    const image = ctx.createImageData(el.width, el.height);
    let drawn = 0;
    data.series.forEach((_, si) => {
      const rgba = colourBytes(ctx, colours[si % colours.length]!);
      drawn += paintPoints(image, xs, ys, si * n, (si + 1) * n, rgba, stamp, dpr);
    });
    ctx.putImageData(image, 0, 0);
    index.current = buildPointIndex(xs, ys, width, height, HOVER_DISTANCE);
    el.setAttribute('data-painted', String(drawn));
    channel.set(null);
  }, [data, colours, xDomain, yDomain, left, top, xScale, yScale, width, height, dpr, stamp, channel]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  if (!area || width === 0 || height === 0) return null;

  const locate = (clientX: number, clientY: number) => {
    cancelAnimationFrame(frame.current);
    // One lookup per frame, however many mouse moves arrive in it.
    frame.current = requestAnimationFrame(() => {
      const el = canvas.current;
      const idx = index.current;
      if (!el || !idx) return;
      const rect = el.getBoundingClientRect();
      const k = nearestPoint(idx, clientX - rect.left, clientY - rect.top, HOVER_DISTANCE);
      if (k < 0) return channel.set(null);
      channel.set({
        series: Math.floor(k / data.count),
        row: k % data.count,
        clientX: rect.left + idx.px[k]!,
        clientY: rect.top + idx.py[k]!,
      });
    });
  };

  return (
    <foreignObject x={left} y={top} width={width} height={height}>
      <canvas
        ref={canvas}
        data-testid="chart-scatter-canvas"
        width={Math.round(width * dpr)}
        height={Math.round(height * dpr)}
        style={{ width, height, display: 'block' }}
        onMouseMove={(e) => locate(e.clientX, e.clientY)}
        onMouseLeave={() => {
          cancelAnimationFrame(frame.current);
          channel.set(null);
        }}
      />
    </foreignObject>
  );
}

/** The tooltip of the point under the pointer, in the chart library's own tooltip markup. */
export function ScatterTooltip({
  data,
  xName,
  colours,
  channel,
}: {
  data: ScatterData;
  xName: string;
  colours: readonly string[];
  channel: HoverChannel;
}) {
  const hit = useSyncExternalStore(channel.subscribe, channel.get);
  const box = useRef<HTMLDivElement>(null);
  const [origin, setOrigin] = useState<{ left: number; top: number; width: number } | null>(null);
  useLayoutEffect(() => {
    const parent = box.current?.parentElement;
    if (!hit || !parent) return;
    const r = parent.getBoundingClientRect();
    setOrigin({ left: r.left, top: r.top, width: r.width });
  }, [hit]);
  const series = hit ? data.series[hit.series] : undefined;
  if (!hit || !series)
    return <div ref={box} className="an-scatter-tooltip" data-testid="chart-scatter-tooltip" hidden />;
  const colour = colours[hit.series % colours.length];
  const x = origin ? hit.clientX - origin.left : 0;
  const y = origin ? hit.clientY - origin.top : 0;
  // To the right and below the point, on the other side when it would leave the chart.
  const flip = origin !== null && x + 200 > origin.width;
  return (
    <>
      <div
        className="an-scatter-hover"
        style={{ left: x - RADIUS - 2, top: y - RADIUS - 2, borderColor: colour }}
      />
      <div
        ref={box}
        className="an-scatter-tooltip recharts-tooltip-wrapper"
        data-testid="chart-scatter-tooltip"
        style={{
          left: flip ? undefined : x + 12,
          right: flip && origin ? origin.width - x + 12 : undefined,
          top: y + 12,
        }}
      >
        <DefaultTooltipContent
          separator=" : "
          payload={[
            { name: xName, value: scatterXLabel(data, hit.row), graphicalItemId: 'scatter-x' },
            {
              name: series.name,
              value: series.ys[hit.row],
              color: colour,
              graphicalItemId: `scatter-${hit.series}`,
            },
          ]}
        />
      </div>
    </>
  );
}
