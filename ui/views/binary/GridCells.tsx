import { useEffect, useMemo, useRef, useState } from 'react';
import { getApiClient } from '../../api/client';
import { useTabStore } from '../../workbench/state/tabStore';
import { copyText, openOutside } from '../common/actions';
import { useT } from '../../i18n';
import { useCloseOnOutsidePress } from '../../workbench/components/useCloseOnOutsidePress';
import {
  BINARY_CELL_MODES,
  binaryCellModeDescription,
  previewModeLabel,
  blobInfoFromRow,
  blobReferenceLabel,
  declaredMimeType,
  estimateBinarySize,
  exceedsPreviewLimit,
  formatByteSize,
  formatBytes,
  toHexText,
  type BlobInfo,
  type PreviewMode,
} from './binaryData';
import '../views.css';

/** What a result grid hands a BLOB or BINARY cell. */
export interface GridCellProps {
  value: string;
  row: Record<string, unknown>;
  /** The result's connection, else the current context's; empty when neither is known. */
  connectionId: string;
  /** Compact tables (the assistant's) offer download only. */
  compact: boolean;
}

export interface BlobLinkProps {
  info: BlobInfo;
  connectionId: string;
  compact?: boolean;
  /** Called with the blob and its declared MIME type; without it there is no preview button. */
  onPreview?: (info: BlobInfo) => void;
}

/** A page with a folded corner for a named file; a stacked store for a bare reference. */
function FileIcon({ known }: { known: boolean }) {
  return (
    <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" className="vw-dim">
      {known ? (
        <path d="M4 1h5l4 4v10H4z M9 1v4h4" fill="none" stroke="currentColor" strokeWidth="1.3" />
      ) : (
        <path
          d="M2 4c0-1.7 12-1.7 12 0v8c0 1.7-12 1.7-12 0z M2 4c0 1.7 12 1.7 12 0 M2 8c0 1.7 12 1.7 12 0"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.3"
        />
      )}
    </svg>
  );
}

/** A blob reference with its name and size, a preview button and a download button. */
export function BlobLink({ info, connectionId, compact = false, onPreview }: BlobLinkProps) {
  const name = info.fileName || (compact ? 'Blob' : `BLOB <${blobReferenceLabel(info.reference)}>`);
  const declared = declaredMimeType(info.mimeType, info.fileName);
  const tr = useT();
  const download = () =>
    openOutside(getApiClient().getBlobDownloadUrl(info.reference, connectionId, info.fileName, declared));
  return (
    <span className="bv-cell" data-testid="blob-link">
      <FileIcon known={!!info.fileName} />
      <span className="bv-cell-name" title={info.reference}>
        {name}
      </span>
      {!compact && info.fileSize !== undefined && (
        <span className="vw-dim">{formatBytes(info.fileSize)}</span>
      )}
      {onPreview && connectionId && (
        <button
          type="button"
          className="vw-btn small"
          data-testid="blob-preview-button"
          onClick={(e) => {
            e.stopPropagation();
            onPreview({ ...info, ...(declared ? { mimeType: declared } : {}) });
          }}
        >
          {tr('binaryView.preview')}
        </button>
      )}
      <button
        type="button"
        className="vw-btn small"
        data-testid="blob-download-button"
        disabled={!connectionId}
        onClick={(e) => {
          e.stopPropagation();
          download();
        }}
      >
        {tr('binaryView.download')}
      </button>
    </span>
  );
}

/** The result grid's BLOB cell: previews open a blob-preview tab. */
export function BlobGridCell({ value, row, connectionId, compact }: GridCellProps) {
  const info = useMemo(() => blobInfoFromRow(value, row), [value, row]);
  const preview = (blob: BlobInfo) =>
    useTabStore.getState().openBlobPreviewTab({
      connectionId,
      blobRef: blob.reference,
      ...(blob.fileName ? { fileName: blob.fileName } : {}),
      ...(blob.mimeType ? { mimeType: blob.mimeType } : {}),
      ...(blob.fileSize !== undefined ? { fileSize: blob.fileSize } : {}),
    });
  return (
    <BlobLink
      info={info}
      connectionId={connectionId}
      compact={compact}
      onPreview={compact ? undefined : preview}
    />
  );
}

/** The result grid's BINARY cell: size, a preview mode menu, a preview and a hex copy. */
export function BinaryGridCell({ value }: GridCellProps) {
  const tr = useT();
  const size = useMemo(() => estimateBinarySize(value), [value]);
  const usable = size > 0 && !exceedsPreviewLimit(size);
  const [mode, setMode] = useState<PreviewMode>('auto');
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);
  useCloseOnOutsidePress(open, anchor, setOpen);

  const copyHex = async () => {
    if (!(await copyText(toHexText(value)))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1500);
  };

  return (
    <span className="bv-cell" data-testid="binary-cell">
      <span>Binary</span>
      <span className="vw-dim">{formatByteSize(size)}</span>
      <span className="bv-menu-anchor" ref={anchor}>
        <button
          type="button"
          className="vw-btn small"
          data-testid="binary-filetype-dropdown"
          disabled={!usable}
          onClick={(e) => {
            e.stopPropagation();
            setOpen((o) => !o);
          }}
        >
          {previewModeLabel(mode)} ▾
        </button>
        {open && (
          <div className="bv-menu" role="menu" data-testid="binary-filetype-menu">
            {BINARY_CELL_MODES.map((cellMode) => ({
              mode: cellMode,
              description: binaryCellModeDescription(cellMode),
            })).map((m) => (
              <button
                key={m.mode}
                type="button"
                role="menuitemradio"
                aria-checked={m.mode === mode}
                className="bv-menu-item"
                data-testid={`binary-filetype-option-${m.mode}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setMode(m.mode);
                  setOpen(false);
                }}
              >
                <span className="bv-menu-check">{m.mode === mode ? '✓' : ''}</span>
                <span>
                  {previewModeLabel(m.mode)}
                  <span className="bv-menu-desc">{m.description}</span>
                </span>
              </button>
            ))}
          </div>
        )}
      </span>
      <button
        type="button"
        className="vw-btn small"
        data-testid="binary-preview-button"
        disabled={!usable}
        onClick={(e) => {
          e.stopPropagation();
          useTabStore.getState().openBinaryPreviewTab({ binaryData: value, fileType: mode });
        }}
      >
        {tr('binaryView.preview')}
      </button>
      <button
        type="button"
        className="vw-btn small"
        data-testid="binary-copy-hex-button"
        title={tr('binaryView.copyHex')}
        onClick={(e) => {
          e.stopPropagation();
          void copyHex();
        }}
      >
        {copied ? tr('binaryView.copied') : 'HEX'}
      </button>
    </span>
  );
}
