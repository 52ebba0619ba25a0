import { useMemo } from 'react';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import type { BinaryPreviewPayload } from '../../workbench/state/tabStore';
import { saveBytes, stampedName } from '../common/actions';
import { ReadOnlyCodePane } from '../common/ReadOnlyCodePane';
import {
  PREVIEW_MODE_LABELS,
  bytesAsText,
  chooseMime,
  defaultMimeOf,
  editorLanguageFor,
  estimateBinarySize,
  exceedsPreviewLimit,
  formatBytes,
  isPreviewMode,
  prettyJson,
  previewKindOf,
  type PreviewKind,
  type PreviewMode,
} from './binaryData';
import { HexView } from './HexViews';
import { useBinaryUrl, useDecodedBinary } from './objectUrls';
import {
  MediaView,
  MimeSelect,
  ModeSelect,
  TOO_LARGE_NOTICE,
  TiffNotice,
  detectedText,
} from './PreviewParts';
import { useTabScopedState } from '../common/tabScoped';
import '../views.css';

const FILE_TYPE_MODES: readonly PreviewMode[] = ['image', 'video', 'audio', 'pdf', 'text'];

interface Choice {
  payload: BinaryPreviewPayload;
  mode: PreviewMode;
  mime: string | undefined;
}

function initialChoice(payload: BinaryPreviewPayload): Choice {
  const fileType = payload.fileType;
  const mode: PreviewMode = isPreviewMode(payload.previewMode)
    ? payload.previewMode
    : isPreviewMode(fileType) && FILE_TYPE_MODES.includes(fileType)
      ? fileType
      : 'auto';
  const mime = payload.mimeType || (mode !== 'auto' && mode !== 'hex' ? defaultMimeOf(mode) : undefined);
  return { payload, mode, mime };
}

function BinaryMedia({
  bytes,
  kind,
  mime,
}: {
  bytes: Uint8Array;
  kind: PreviewKind;
  mime: string | undefined;
}) {
  const url = useBinaryUrl(bytes, mime);
  if (!url) return null;
  return <MediaView kind={kind} url={url} />;
}

function BinaryText({ bytes, mime }: { bytes: Uint8Array; mime: string | undefined }) {
  const text = useMemo(() => bytesAsText(bytes), [bytes]);
  if (text === null) return <div className="vw-notice">无法按当前 MIME 类型解码文本内容。</div>;
  return (
    <ReadOnlyCodePane
      value={mime === 'application/json' ? prettyJson(text) : text}
      language={editorLanguageFor(mime)}
      testId="binary-text-pane"
    />
  );
}

/** A BINARY value in a tab of its own, decoded once. */
export function BinaryPreviewTab({ tab }: TabViewProps) {
  const payload = tab.binaryPreview!;
  const value = payload.binaryData;
  const [choice, setChoice] = useTabScopedState<Choice>(tab.id, () => initialChoice(payload));
  if (choice.payload !== payload) setChoice(initialChoice(payload));
  const { mode, mime: userMime } = choice;

  const size = useMemo(() => estimateBinarySize(value), [value]);
  const tooLarge = exceedsPreviewLimit(size);
  const decoded = useDecodedBinary(value, tooLarge);
  const autoMime = decoded.detected.format === 'unknown' ? undefined : decoded.detected.mimeType;
  const chosen = chooseMime(mode, autoMime, userMime);
  const kind = previewKindOf(mode, chosen);

  const download = () => {
    if (decoded.bytes) saveBytes(decoded.bytes, chosen ?? 'application/octet-stream', stampedName('binary-'));
  };
  const changeMode = (next: PreviewMode) =>
    setChoice({
      payload,
      mode: next,
      mime: next === 'auto' || next === 'hex' ? undefined : defaultMimeOf(next),
    });

  let body: React.ReactNode;
  if (!tooLarge && !decoded.bytes) {
    const head = value.slice(0, 50);
    body = (
      <div className="vw-error-text" data-testid="binary-invalid">
        无效的二进制数据格式。数据预览: {head || '(空)'}...
      </div>
    );
  } else if (tooLarge) body = <div className="vw-notice">{TOO_LARGE_NOTICE}</div>;
  else if (kind === 'image' && chosen === 'image/tiff') body = <TiffNotice onDownload={download} />;
  else if (decoded.error) body = <div className="vw-error-text">{decoded.error}</div>;
  else if (kind === 'image' || kind === 'pdf' || kind === 'audio' || kind === 'video') {
    body = <BinaryMedia bytes={decoded.bytes!} kind={kind} mime={chosen} />;
  } else if (kind === 'text') body = <BinaryText bytes={decoded.bytes!} mime={chosen} />;
  else body = <HexView bytes={decoded.bytes!} />;

  return (
    <div className="pv" data-testid="binary-preview-view">
      <div className="pv-header">
        <span className="pv-title">Binary 预览</span>
        <ModeSelect mode={mode} onChange={changeMode} testId="binary-preview-mode" />
        <MimeSelect
          mode={mode}
          mime={chosen}
          onChange={(mime) => setChoice({ payload, mode, mime })}
          testId="binary-preview-mime"
        />
        <span className="vw-mono" data-testid="binary-preview-chosen-mime">
          {chosen ?? ''}
        </span>
        <span className="vw-dim">{formatBytes(size)}</span>
        <span className="pv-spacer" />
        <button type="button" className="vw-btn" disabled={!decoded.bytes} onClick={download}>
          下载
        </button>
      </div>
      <div className="pv-body" data-testid="binary-preview-body">
        {body}
      </div>
      <div className="pv-footer">
        <span>预览模式: {PREVIEW_MODE_LABELS[mode]}</span>
        <span>渲染类型: {kind}</span>
        <span>数据大小: {formatBytes(size)}</span>
        <span>{detectedText(decoded.detected)}</span>
        <span>只读</span>
      </div>
    </div>
  );
}
