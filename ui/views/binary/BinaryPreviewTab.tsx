import { useMemo } from 'react';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import type { BinaryPreviewPayload } from '../../workbench/state/tabStore';
import { saveBytes, stampedName } from '../common/actions';
import { ReadOnlyCodePane } from '../common/ReadOnlyCodePane';
import {
  bytesAsText,
  editorLanguageFor,
  formatBytes,
  isMediaKind,
  isPreviewMode,
  prettyJson,
  type PreviewMode,
} from './binaryData';
import { HexView } from './HexViews';
import { usePreviewChoice, useDecodedPreview } from './previewChoice';
import { BinaryMedia, PreviewFrame, TiffNotice, TooLargeNotice } from './PreviewParts';
import { useT } from '../../i18n';
import '../views.css';

const FILE_TYPE_MODES: readonly PreviewMode[] = ['image', 'video', 'audio', 'pdf', 'text'];

function initialMode(payload: BinaryPreviewPayload): PreviewMode {
  const fileType = payload.fileType;
  if (isPreviewMode(payload.previewMode)) return payload.previewMode;
  return isPreviewMode(fileType) && FILE_TYPE_MODES.includes(fileType) ? fileType : 'auto';
}

function BinaryText({ bytes, mime }: { bytes: Uint8Array; mime: string | undefined }) {
  const tr = useT();
  const text = useMemo(() => bytesAsText(bytes), [bytes]);
  if (text === null) return <div className="vw-notice">{tr('binaryView.textUndecodable')}</div>;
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
  const tr = useT();
  const payload = tab.binaryPreview!;
  const value = payload.binaryData;
  const { mode, userMime, changeMode, changeMime } = usePreviewChoice(tab.id, payload, initialMode);
  const { size, tooLarge, decoded, chosen, kind } = useDecodedPreview(value, mode, userMime);

  const download = () => {
    if (decoded.bytes) saveBytes(decoded.bytes, chosen ?? 'application/octet-stream', stampedName('binary-'));
  };

  let body: React.ReactNode;
  if (!tooLarge && !decoded.bytes) {
    const head = value.slice(0, 50);
    body = (
      <div className="vw-error-text" data-testid="binary-invalid">
        {tr('binaryView.invalidBinary', { head: head || tr('binaryView.empty') })}
      </div>
    );
  } else if (tooLarge) body = <TooLargeNotice />;
  else if (kind === 'image' && chosen === 'image/tiff') body = <TiffNotice onDownload={download} />;
  else if (decoded.error) body = <div className="vw-error-text">{decoded.error}</div>;
  else if (isMediaKind(kind)) {
    body = <BinaryMedia bytes={decoded.bytes!} kind={kind} mime={chosen} />;
  } else if (kind === 'text') body = <BinaryText bytes={decoded.bytes!} mime={chosen} />;
  else body = <HexView bytes={decoded.bytes!} />;

  return (
    <PreviewFrame
      testIdPrefix="binary"
      title={tr('binaryView.binaryTitle')}
      mode={mode}
      chosen={chosen}
      onMode={changeMode}
      onMime={changeMime}
      size={size}
      actions={
        <button type="button" className="vw-btn" disabled={!decoded.bytes} onClick={download}>
          {tr('binaryView.download')}
        </button>
      }
      fact={tr('binaryView.dataSize', { size: formatBytes(size) })}
      kind={kind}
      detected={decoded.detected}
    >
      {body}
    </PreviewFrame>
  );
}
