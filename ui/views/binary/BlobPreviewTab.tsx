import { useEffect, useState } from 'react';
import { getApiClient } from '../../api/client';
import { fileBrowserClient } from '../../api/fileBrowserClient';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import type { BlobPreviewPayload } from '../../workbench/state/tabStore';
import { copyText, openOutside } from '../common/actions';
import { ReadOnlyCodePane } from '../common/ReadOnlyCodePane';
import { Spinner } from '../common/Spinner';
import {
  chooseMime,
  declaredMimeType,
  editorLanguageFor,
  exceedsPreviewLimit,
  fileTypeOfMime,
  isGenericMime,
  isMediaKind,
  isPreviewMode,
  prettyJson,
  previewKindOf,
  shortReference,
  type PreviewMode,
} from './binaryData';
import { StreamedHexView } from './HexViews';
import { useBlobSniff, useBlobText, useBlobUrl } from './objectUrls';
import { MediaView, PreviewFrame, TiffNotice, TooLargeNotice } from './PreviewParts';
import { useT } from '../../i18n';
import { usePreviewChoice } from './previewChoice';
import '../views.css';

function initialMode(payload: BlobPreviewPayload): PreviewMode {
  return isPreviewMode(payload.previewMode) ? payload.previewMode : 'auto';
}

interface Resolution {
  key: string;
  ref?: string;
  error?: string;
}

function pendingKey(payload: BlobPreviewPayload): string {
  const pending = payload.pendingLoad;
  return pending ? `${payload.connectionId}|${pending.rootId}|${pending.path}` : '';
}

/** A file-browser entry whose reference is not known yet is resolved into one first. */
function useResolvedReference(payload: BlobPreviewPayload): {
  ref?: string;
  resolving: boolean;
  error?: string;
} {
  const key = payload.blobRef ? '' : pendingKey(payload);
  const [resolution, setResolution] = useState<Resolution | null>(null);
  useEffect(() => {
    const pending = payload.pendingLoad;
    if (!key || !pending) return;
    let live = true;
    fileBrowserClient
      .resolveBlobRef<{ blobRef?: string }>(
        pending.rootId,
        pending.path,
        payload.connectionId,
        pending.project ?? '',
      )
      .then((data) => {
        if (!live) return;
        if (data?.blobRef) setResolution({ key, ref: data.blobRef });
        else setResolution({ key, error: '' });
      })
      .catch((error: unknown) => {
        if (!live) return;
        setResolution({ key, error: error instanceof Error ? error.message : '' });
      });
    return () => {
      live = false;
    };
    // The key names the entry; the payload object may be replaced without the entry changing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (payload.blobRef) return { ref: payload.blobRef, resolving: false };
  if (!key) return { resolving: false };
  if (!resolution || resolution.key !== key) return { resolving: true };
  return { ref: resolution.ref, error: resolution.error, resolving: false };
}

function TextBody({ url, mime }: { url: string; mime: string | undefined }) {
  const tr = useT();
  const text = useBlobText(url, true);
  if (text.loading) return <Spinner text={tr('binaryView.loadingText')} />;
  if (text.error !== null || text.value === null) {
    return <div className="vw-error-text">{text.error || tr('binaryView.blobTextFailed')}</div>;
  }
  const shown = mime === 'application/json' ? prettyJson(text.value) : text.value;
  return <ReadOnlyCodePane value={shown} language={editorLanguageFor(mime)} testId="blob-text-pane" />;
}

function MediaBody({
  url,
  kind,
  mime,
  name,
}: {
  url: string;
  kind: 'image' | 'pdf' | 'audio' | 'video';
  mime: string | undefined;
  name: string | undefined;
}) {
  const tr = useT();
  const blob = useBlobUrl(url, true, mime);
  if (blob.loading) return <Spinner text={tr('binaryView.loadingPreview')} />;
  if (blob.error || !blob.value) {
    return (
      <div className="vw-error-text">{tr('binaryView.previewFailed', { message: blob.error ?? '' })}</div>
    );
  }
  return <MediaView kind={kind} url={blob.value} name={name} />;
}

/** One blob in a tab of its own: resolved, sniffed when its type is unknown, and previewed. */
export function BlobPreviewTab({ tab }: TabViewProps) {
  const tr = useT();
  const payload = tab.blobPreview!;
  const { mode, userMime, changeMode, changeMime } = usePreviewChoice(tab.id, payload, initialMode);

  const { ref, resolving, error: resolveError } = useResolvedReference(payload);
  const connectionId = payload.connectionId;
  const client = getApiClient();
  const declared = declaredMimeType(payload.mimeType, payload.fileName);
  const tooLarge = exceedsPreviewLimit(payload.fileSize);
  const sniffEnabled = !!ref && mode === 'auto' && !tooLarge && isGenericMime(declared);
  const sniffUrl = ref ? client.getBlobPreviewUrl(ref, connectionId, declared) : null;
  const sniff = useBlobSniff(sniffUrl, sniffEnabled);
  const autoMime = isGenericMime(declared) ? sniff.detected : declared;
  const chosen = chooseMime(mode, autoMime, userMime);
  const kind = previewKindOf(mode, chosen);
  const detectedType = sniff.detectedType ?? fileTypeOfMime(autoMime);
  const previewUrl = ref ? client.getBlobPreviewUrl(ref, connectionId, chosen ?? declared) : null;

  const download = () => {
    if (!ref) return;
    openOutside(client.getBlobDownloadUrl(ref, connectionId, payload.fileName, chosen ?? declared));
  };

  let body: React.ReactNode;
  if (resolving) body = <Spinner text={tr('binaryView.resolving')} />;
  else if (resolveError !== undefined) {
    body = (
      <div className="vw-error-text">
        {tr('binaryView.resolveFailed', { message: resolveError || tr('binaryView.resolveFailedPlain') })}
      </div>
    );
  } else if (!ref || !previewUrl) body = <div className="vw-notice">{tr('binaryView.noReference')}</div>;
  else if (sniffEnabled && sniff.sniffing) body = <Spinner text={tr('binaryView.sniffing')} />;
  else if (tooLarge) body = <TooLargeNotice />;
  else if (mode !== 'auto' && chosen === 'image/tiff') body = <TiffNotice onDownload={download} />;
  else if (isMediaKind(kind)) {
    body = <MediaBody key={previewUrl} url={previewUrl} kind={kind} mime={chosen} name={payload.fileName} />;
  } else if (kind === 'text') body = <TextBody key={previewUrl} url={previewUrl} mime={chosen} />;
  else body = <StreamedHexView key={previewUrl} url={previewUrl} />;

  return (
    <PreviewFrame
      testIdPrefix="blob"
      title={payload.fileName || tr('binaryView.blobTitle')}
      mode={mode}
      chosen={chosen}
      onMode={changeMode}
      onMime={changeMime}
      size={payload.fileSize}
      actions={
        <>
          <button
            type="button"
            className="vw-btn"
            title={tr('binaryView.copyReferenceTitle')}
            disabled={!ref}
            onClick={() => ref && void copyText(ref)}
          >
            {tr('binaryView.copyReference')}
          </button>
          <button
            type="button"
            className="vw-btn"
            disabled={!ref}
            onClick={download}
            data-testid="blob-preview-download"
          >
            {tr('binaryView.download')}
          </button>
        </>
      }
      fact={`Ref: ${ref ? shortReference(ref) : '-'}`}
      kind={kind}
      detected={detectedType}
    >
      {body}
    </PreviewFrame>
  );
}
