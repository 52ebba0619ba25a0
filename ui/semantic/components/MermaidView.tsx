import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { MERMAID_RENDER_LIMIT, countMermaidNodes } from '../model/mermaid';
import { renderMermaidSvg } from '../model/mermaidLoader';

let renderCount = 0;

function download(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** Renders the diagram with Mermaid (loaded on first use, see the loader). */
export function MermaidView({ text, light }: { text: string; light: boolean }) {
  const { t } = useTranslation('semantic');
  const [result, setResult] = useState<{ key: string; svg: string | null; error: string | null } | null>(
    null,
  );
  const key = `${light ? 'light' : 'dark'}\u0000${text}`;
  const current = result?.key === key ? result : null;
  const svg = current?.svg ?? null;
  const error = current?.error ?? null;
  const host = useRef<HTMLDivElement>(null);
  const count = countMermaidNodes(text);
  const tooMany = count > MERMAID_RENDER_LIMIT;

  useEffect(() => {
    if (tooMany) return;
    let live = true;
    void renderMermaidSvg(`semantic-mermaid-${++renderCount}`, text, light ? 'default' : 'dark')
      .then((out) => {
        if (live) setResult({ key, svg: out, error: null });
      })
      .catch((e: unknown) => {
        if (live)
          setResult({ key, svg: null, error: String(e instanceof Error ? e.message : e).slice(0, 100) });
      });
    return () => {
      live = false;
    };
  }, [key, text, light, tooMany]);

  const exportPng = () => {
    const el = host.current?.querySelector('svg');
    if (!svg || !el) return;
    const rect = el.getBoundingClientRect();
    const width = Math.max(1, Math.round(rect.width * 2));
    const height = Math.max(1, Math.round(rect.height * 2));
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      ctx.fillStyle = light ? '#ffffff' : '#1e1e1e';
      ctx.fillRect(0, 0, width, height);
      ctx.drawImage(image, 0, 0, width, height);
      canvas.toBlob((blob) => blob && download(blob, 'semantic-graph.png'), 'image/png');
    };
    image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  };

  if (tooMany)
    return (
      <div className="sem-mermaid" data-testid="semantic-mermaid-code">
        <div className="sem-note">{t('mermaidTooMany', { count })}</div>
        <pre>{text}</pre>
      </div>
    );
  return (
    <div className="sem-mermaid">
      {svg ? (
        <div className="sem-toolbar">
          <button
            type="button"
            data-testid="semantic-svg-download"
            onClick={() => download(new Blob([svg], { type: 'image/svg+xml' }), 'semantic-graph.svg')}
          >
            SVG
          </button>
          <button type="button" data-testid="semantic-png-download" onClick={exportPng}>
            PNG
          </button>
        </div>
      ) : null}
      {error ? (
        <>
          <div className="sem-error">
            {t('mermaidFailed')}
            {error}
          </div>
          <pre>{text}</pre>
        </>
      ) : svg ? (
        // The SVG comes from Mermaid in strict mode with escaped labels.
        <div
          ref={host}
          className="sem-mermaid-svg"
          data-testid="semantic-mermaid-svg"
          dangerouslySetInnerHTML={{ __html: svg }}
        />
      ) : (
        <div className="sem-loading">{t('loading')}</div>
      )}
    </div>
  );
}
