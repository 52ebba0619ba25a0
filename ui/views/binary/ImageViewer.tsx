import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 8;

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** Zoom, rotation and fit for one image over a checkerboard. */
export function ImageViewer({ src, alt, onError }: { src: string; alt?: string; onError?: () => void }) {
  const tr = useT();
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  const [fit, setFit] = useState(true);
  const image = useRef<HTMLImageElement>(null);

  // The image source goes with the viewer, so the browser can let go of a revoked object URL.
  useEffect(() => {
    const element = image.current;
    return () => element?.removeAttribute('src');
  }, []);

  const zoomBy = (factor: number) => {
    setFit(false);
    setZoom((z) => clampZoom(z * factor));
  };
  const toggleFit = () => {
    if (fit) {
      setFit(false);
      setZoom(1);
    } else {
      setFit(true);
      setRotation(0);
    }
  };

  return (
    <div className="iv" data-testid="image-viewer">
      <div className="iv-toolbar">
        <button type="button" className="vw-btn small" onClick={() => zoomBy(1 / 1.25)}>
          {tr('binaryView.zoomOut')}
        </button>
        <span className="iv-zoom" data-testid="image-viewer-zoom">
          {Math.round(zoom * 100)}%
        </span>
        <button type="button" className="vw-btn small" onClick={() => zoomBy(1.25)}>
          {tr('binaryView.zoomIn')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => setRotation((r) => r - 90)}>
          {tr('binaryView.rotateCcw')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => setRotation((r) => r + 90)}>
          {tr('binaryView.rotateCw')}
        </button>
        <button type="button" className="vw-btn small" onClick={toggleFit} data-testid="image-viewer-fit">
          {fit ? tr('binaryView.actualSize') : tr('binaryView.fitWindow')}
        </button>
      </div>
      <div className={`iv-stage ${fit ? 'fit' : ''}`}>
        <img
          ref={image}
          src={src}
          alt={alt ?? ''}
          data-testid="image-viewer-image"
          onError={onError}
          style={{ transform: `rotate(${rotation}deg)${fit ? '' : ` scale(${zoom})`}` }}
        />
      </div>
    </div>
  );
}
