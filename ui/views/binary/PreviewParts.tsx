import { useState, type ReactNode } from 'react';
import {
  MIME_CHOICES,
  PREVIEW_MODES,
  fileTypeLabel,
  formatBytes,
  mimeChoiceLabel,
  previewModeLabel,
  type DetectedFileType,
  type PreviewKind,
  type PreviewMode,
} from './binaryData';
import { translate, useT } from '../../i18n';
import { ImageViewer } from './ImageViewer';
import { useBinaryUrl } from './objectUrls';

/** Over the preview limit a value is only downloaded. */
export function TooLargeNotice() {
  const tr = useT();
  return <div className="vw-notice">{tr('binaryView.tooLarge')}</div>;
}

/** The mode menu of the preview tabs. */
export function ModeSelect({
  mode,
  onChange,
  testId,
  ariaLabel,
}: {
  mode: PreviewMode;
  onChange: (mode: PreviewMode) => void;
  testId?: string;
  ariaLabel?: string;
}) {
  useT();
  return (
    <select
      className="pv-select"
      value={mode}
      aria-label={ariaLabel}
      data-testid={testId}
      onChange={(e) => onChange(e.target.value as PreviewMode)}
    >
      {PREVIEW_MODES.map((m) => (
        <option key={m} value={m}>
          {previewModeLabel(m)}
        </option>
      ))}
    </select>
  );
}

/** The MIME menu of an explicit mode; auto and hex have none. */
export function MimeSelect({
  mode,
  mime,
  onChange,
  testId,
  ariaLabel,
}: {
  mode: PreviewMode;
  mime: string | undefined;
  onChange: (mime: string) => void;
  testId?: string;
  ariaLabel?: string;
}) {
  useT();
  const choices = MIME_CHOICES[mode];
  if (choices.length === 0) return null;
  return (
    <select
      className="pv-select"
      value={mime ?? ''}
      aria-label={ariaLabel}
      data-testid={testId}
      onChange={(e) => onChange(e.target.value)}
    >
      {choices.map((c) => (
        <option key={c.mime} value={c.mime}>
          {mimeChoiceLabel(c)}
        </option>
      ))}
    </select>
  );
}

/** Decoded bytes shown as media through an object URL; `pending` stands in until it exists. */
export function BinaryMedia({
  bytes,
  kind,
  mime,
  pending = null,
}: {
  bytes: Uint8Array;
  kind: PreviewKind;
  mime: string | undefined;
  pending?: ReactNode;
}) {
  const url = useBinaryUrl(bytes, mime);
  if (!url) return pending;
  return <MediaView kind={kind} url={url} />;
}

/**
 * An image, PDF, audio or video from a ready URL. Bytes that only look like a format (a PNG
 * signature on garbage) fail in the browser's decoder; that failure is shown, not a broken icon.
 */
export function MediaView({ kind, url, name }: { kind: PreviewKind; url: string; name?: string }) {
  const tr = useT();
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (failedUrl === url) {
    return (
      <div className="vw-error-text" data-testid="media-error">
        {tr('binaryView.undecodable')}
      </div>
    );
  }
  const fail = () => setFailedUrl(url);
  switch (kind) {
    case 'image':
      return <ImageViewer src={url} alt={name} onError={fail} />;
    case 'pdf':
      return (
        <iframe className="pv-pdf" src={url} title={tr('binaryView.pdfPreview')} data-testid="pdf-frame" />
      );
    case 'audio':
      return <audio className="pv-media" src={url} controls data-testid="audio-player" onError={fail} />;
    case 'video':
      return <video className="pv-media" src={url} controls data-testid="video-player" onError={fail} />;
    default:
      return null;
  }
}

export function TiffNotice({ onDownload }: { onDownload: () => void }) {
  const tr = useT();
  return (
    <div className="vw-notice" data-testid="tiff-notice">
      <p>{tr('binaryView.tiffUnsupported')}</p>
      <button type="button" className="vw-btn" onClick={onDownload}>
        {tr('binaryView.downloadTiff')}
      </button>
    </div>
  );
}

export function detectedText(type: DetectedFileType): string {
  const label = fileTypeLabel(type);
  return type.browserSupported
    ? translate('binaryView.detected', { label })
    : translate('binaryView.detectedUnsupported', { label });
}

/**
 * The frame of a preview tab: title, mode and MIME menus, the chosen type and size, the tab's own
 * actions; the body; and a read-only footer naming the mode, the rendering, one fact of the
 * value and what its bytes were detected as.
 */
export function PreviewFrame({
  testIdPrefix,
  title,
  mode,
  chosen,
  onMode,
  onMime,
  size,
  actions,
  fact,
  kind,
  detected,
  children,
}: {
  testIdPrefix: 'binary' | 'blob';
  title: string;
  mode: PreviewMode;
  chosen: string | undefined;
  onMode: (mode: PreviewMode) => void;
  onMime: (mime: string) => void;
  size: number | undefined;
  actions: ReactNode;
  fact: ReactNode;
  kind: PreviewKind;
  detected: DetectedFileType;
  children: ReactNode;
}) {
  const tr = useT();
  return (
    <div className="pv" data-testid={`${testIdPrefix}-preview-view`}>
      <div className="pv-header">
        <span className="pv-title">{title}</span>
        <ModeSelect mode={mode} onChange={onMode} testId={`${testIdPrefix}-preview-mode`} />
        <MimeSelect mode={mode} mime={chosen} onChange={onMime} testId={`${testIdPrefix}-preview-mime`} />
        <span className="vw-mono" data-testid={`${testIdPrefix}-preview-chosen-mime`}>
          {chosen ?? ''}
        </span>
        {size !== undefined && <span className="vw-dim">{formatBytes(size)}</span>}
        <span className="pv-spacer" />
        {actions}
      </div>
      <div className="pv-body" data-testid={`${testIdPrefix}-preview-body`}>
        {children}
      </div>
      <div className="pv-footer">
        <span>{tr('binaryView.footerMode', { mode: previewModeLabel(mode) })}</span>
        <span>{tr('binaryView.footerKind', { kind })}</span>
        <span>{fact}</span>
        <span>{detectedText(detected)}</span>
        <span>{tr('binaryView.readOnly')}</span>
      </div>
    </div>
  );
}
