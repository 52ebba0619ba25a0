import { useState, type ReactNode } from 'react';
import {
  MIME_CHOICES,
  PREVIEW_MODES,
  PREVIEW_MODE_LABELS,
  formatBytes,
  type DetectedFileType,
  type PreviewKind,
  type PreviewMode,
} from './binaryData';
import { ImageViewer } from './ImageViewer';
import { useBinaryUrl } from './objectUrls';

export const TOO_LARGE_NOTICE = '文件超过 50MB，已禁用在线预览，请直接下载原始文件。';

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
          {PREVIEW_MODE_LABELS[m]}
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
          {c.label}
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

export const UNDECODABLE = '预览加载失败: 浏览器无法解码该文件，数据可能已损坏或与所选格式不符';

/**
 * An image, PDF, audio or video from a ready URL. Bytes that only look like a format (a PNG
 * signature on garbage) fail in the browser's decoder; that failure is shown, not a broken icon.
 */
export function MediaView({ kind, url, name }: { kind: PreviewKind; url: string; name?: string }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (failedUrl === url) {
    return (
      <div className="vw-error-text" data-testid="media-error">
        {UNDECODABLE}
      </div>
    );
  }
  const fail = () => setFailedUrl(url);
  switch (kind) {
    case 'image':
      return <ImageViewer src={url} alt={name} onError={fail} />;
    case 'pdf':
      return <iframe className="pv-pdf" src={url} title="PDF 预览" data-testid="pdf-frame" />;
    case 'audio':
      return <audio className="pv-media" src={url} controls data-testid="audio-player" onError={fail} />;
    case 'video':
      return <video className="pv-media" src={url} controls data-testid="video-player" onError={fail} />;
    default:
      return null;
  }
}

export function TiffNotice({ onDownload }: { onDownload: () => void }) {
  return (
    <div className="vw-notice" data-testid="tiff-notice">
      <p>浏览器不支持 TIFF 格式在线预览，请下载后使用专业软件打开。</p>
      <button type="button" className="vw-btn" onClick={onDownload}>
        下载 TIFF 文件
      </button>
    </div>
  );
}

export function detectedText(type: DetectedFileType): string {
  return `检测格式: ${type.label}${type.browserSupported ? '' : '(浏览器不支持)'}`;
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
        <span>预览模式: {PREVIEW_MODE_LABELS[mode]}</span>
        <span>渲染类型: {kind}</span>
        <span>{fact}</span>
        <span>{detectedText(detected)}</span>
        <span>只读</span>
      </div>
    </div>
  );
}
