import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import worldMap from 'virtual:world-map';
import {
  countryStyle,
  nextSelection,
  shortRegion,
  summarise,
  tooltipPosition,
  type TooltipBox,
} from './footprint';
import { countryLabel, regionLabelByName } from '../workbench/regions';
import { firstPoint, GRATICULE_X, GRATICULE_Y, MAP_HEIGHT, MAP_WIDTH } from './worldMap';
import './footprint.css';

export interface GlobalFootprintCardProps {
  /** The full connection list, not the filtered one. */
  connections: readonly { id: string; endpoint: string }[];
  selectedCountry: string | null;
  onSelectCountry: (code: string | null) => void;
}

interface Hover {
  id: string;
  box: TooltipBox;
}

const TOOLTIP_HEIGHT = 44;

/** A world map under the connection list: where the user's warehouses are, and a country filter. */
export function GlobalFootprintCard({
  connections,
  selectedCountry,
  onSelectCountry,
}: GlobalFootprintCardProps) {
  const { t } = useTranslation('sidebar');
  const { footprints, countryCount, connectionCount } = useMemo(() => summarise(connections), [connections]);
  const [hover, setHover] = useState<Hover | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);

  const enter = (id: string, fallback: { x: number; y: number }) => (event: React.PointerEvent) => {
    const card = cardRef.current;
    const svg = svgRef.current;
    if (!card) return;
    const rect = card.getBoundingClientRect();
    // The pointer itself, when the drawing's transform is known; else the place's own point,
    // carried through the same frame-to-card scaling.
    let px: number;
    let py: number;
    const ctm = svg?.getScreenCTM?.();
    if (ctm && svg) {
      const inMap = new DOMPoint(event.clientX, event.clientY).matrixTransform(ctm.inverse());
      const onScreen = new DOMPoint(inMap.x, inMap.y).matrixTransform(ctm);
      px = onScreen.x - rect.left;
      py = onScreen.y - rect.top;
    } else {
      px = fallback.x * (rect.width / MAP_WIDTH);
      py = fallback.y * (rect.height / MAP_HEIGHT);
    }
    setHover({ id, box: tooltipPosition(px, py, rect.width, rect.height, TOOLTIP_HEIGHT) });
  };
  const leave = () => setHover(null);
  const click = (id: string) => () => onSelectCountry(nextSelection(id, footprints.has(id), selectedCountry));

  const hovered = hover?.id ?? null;
  const hoveredFootprint = hovered ? footprints.get(hovered) : undefined;

  return (
    <div className="fp-card" ref={cardRef} data-testid="global-footprint-card">
      <div className="fp-header" data-testid="footprint-header">
        {t('coveredCountries', { count: countryCount })} · {connectionCount} {t('connections')}
      </div>
      <svg
        ref={svgRef}
        className="fp-map"
        viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`}
        preserveAspectRatio="xMidYMid meet"
        role="img"
        aria-label={t('coveredCountries', { count: countryCount })}
      >
        <defs>
          <filter id="fp-halo" x="-50%" y="-50%" width="200%" height="200%">
            <feGaussianBlur stdDeviation="4" />
          </filter>
          <linearGradient id="fp-dot" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0%" stopColor="var(--color-accent)" />
            <stop offset="100%" stopColor="var(--color-accent-fg)" />
          </linearGradient>
        </defs>
        <rect className="fp-ocean" x="0" y="0" width={MAP_WIDTH} height={MAP_HEIGHT} />
        <g className="fp-graticule">
          {GRATICULE_Y.map((y) => (
            <line key={`y${y}`} x1="0" x2={MAP_WIDTH} y1={y} y2={y} />
          ))}
          {GRATICULE_X.map((x) => (
            <line key={`x${x}`} x1={x} x2={x} y1="0" y2={MAP_HEIGHT} />
          ))}
        </g>
        <g className="fp-halos" filter="url(#fp-halo)">
          {[...footprints.keys()].map((code) => {
            const spot = worldMap.hotspots.find((h) => h.id === code);
            if (spot) return <circle key={code} cx={spot.cx} cy={spot.cy} r={5} />;
            const country = worldMap.countries.find((c) => c.id === code);
            return country ? <path key={code} d={country.p} /> : null;
          })}
        </g>
        <g className="fp-countries">
          {worldMap.countries.map((c) => {
            const covered = footprints.has(c.id);
            const style = countryStyle(c.id, covered, selectedCountry, hovered);
            return (
              <path
                key={c.id}
                d={c.p}
                className={`fp-country ${style}${covered ? ' covered pulse' : ''}`}
                data-testid={`footprint-country-${c.id}`}
                data-state={style}
                onPointerEnter={enter(c.id, firstPoint(c.p))}
                onPointerLeave={leave}
                onClick={click(c.id)}
              />
            );
          })}
        </g>
        <g className="fp-hotspots">
          {worldMap.hotspots.map((h) => {
            const covered = footprints.has(h.id);
            const style = countryStyle(h.id, covered, selectedCountry, hovered);
            const cls =
              style === 'selected' || style === 'covered' ? 'ring' : style === 'hover' ? 'hover' : 'dot';
            return (
              <g key={h.id}>
                {covered && (
                  <circle className="fp-hotspot-inner" cx={h.cx} cy={h.cy} r={2.5} fill="url(#fp-dot)" />
                )}
                <circle
                  className={`fp-hotspot ${cls}${style === 'selected' ? ' selected' : ''}${covered ? ' pulse' : ''}`}
                  cx={h.cx}
                  cy={h.cy}
                  r={h.r}
                  data-testid={`footprint-hotspot-${h.id}`}
                  data-state={style}
                  onPointerEnter={enter(h.id, { x: h.cx, y: h.cy })}
                  onPointerLeave={leave}
                  onClick={click(h.id)}
                />
              </g>
            );
          })}
        </g>
      </svg>
      {hover && hoveredFootprint && (
        <div
          className="fp-tooltip"
          data-testid="footprint-tooltip"
          style={{ left: hover.box.left, top: hover.box.top, width: hover.box.width }}
        >
          <div className="fp-tooltip-name">
            {countryLabel(hoveredFootprint.countryCode, hoveredFootprint.countryName)}
          </div>
          <div className="fp-tooltip-detail">
            {hoveredFootprint.connectionCount} {t('connections')}
            {hoveredFootprint.regions.length > 0 &&
              ` · ${hoveredFootprint.regions.map((r) => shortRegion(regionLabelByName(r))).join(' / ')}`}
          </div>
        </div>
      )}
    </div>
  );
}
