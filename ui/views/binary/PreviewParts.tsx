import { useState } from 'react';
import {
  MIME_CHOICES,
  PREVIEW_MODES,
  PREVIEW_MODE_LABELS,
  type DetectedFileType,
  type PreviewKind,
  type PreviewMode,
} from './binaryData';
import { ImageViewer } from './ImageViewer';

export const TOO_LARGE_NOTICE = '文件超过 50MB，已禁用在线预览，请直接下载原始文件。';

/** The mode menu of the preview tabs. */
export function ModeSelect({
  mode,
  onChange,
  testId,
}: {
  mode: PreviewMode;
  onChange: (mode: PreviewMode) => void;
  testId?: string;
}) {
  return (
    <select
      className="pv-select"
      value={mode}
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

/** The MIME menu of an explicit mode. */
export function MimeSelect({
  mode,
  mime,
  onChange,
  testId,
}: {
  mode: PreviewMode;
  mime: string | undefined;
  onChange: (mime: string) => void;
  testId?: string;
}) {
  const choices = MIME_CHOICES[mode];
  if (choices.length === 0) return null;
  return (
    <select
      className="pv-select"
      value={mime ?? ''}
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
