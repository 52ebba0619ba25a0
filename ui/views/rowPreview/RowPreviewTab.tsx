import { useMemo, useState, type ReactNode } from 'react';
import { getApiClient } from '../../api/client';
import { currentLocale } from '../../i18n';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useTabStore, type UiPatch } from '../../workbench/state/tabStore';
import { JsonTree } from '../json/JsonTree';
import {
  blobInfoFromRow,
  bytesAsText,
  chooseMime,
  declaredMimeType,
  exceedsPreviewLimit,
  extensionForMime,
  formatByteSize,
  isGenericMime,
  isPreviewMode,
  previewKindOf,
  startingMimeOf,
  toHexText,
  type PreviewKind,
  type PreviewMode,
} from '../binary/binaryData';
import { HexView, StreamedHexView } from '../binary/HexViews';
import { useBinaryUrl, useBlobSniff, useBlobText, useBlobUrl, useDecodedBinary } from '../binary/objectUrls';
import { BinaryMedia, MediaView, MimeSelect, ModeSelect } from '../binary/PreviewParts';
import { useDecodedPreview } from '../binary/previewChoice';
import { clampZoom } from '../binary/ImageViewer';
import { copyText, openOutside, saveBytes, stampedName } from '../common/actions';
import { Spinner } from '../common/Spinner';
import {
  cardWidth,
  columnCategory,
  findImagePairs,
  formatNumberValue,
  isBinaryColumn,
  isBlobColumn,
  isMediaColumn,
  layoutCards,
  pairKey,
  rowPreviewTitle,
  shortSql,
  valueAsText,
  type ColumnCategory,
  type ImagePair,
  type RowColumn,
} from './rowPreviewModel';
import '../views.css';
import { useT } from '../../i18n';

interface ColumnUi {
  mode?: PreviewMode;
  mimeType?: string;
}

interface CardContext {
  row: Record<string, unknown>;
  connectionId: string;
  ui: (column: string) => ColumnUi;
  setUi: (column: string, patch: UiPatch) => void;
}

const FILE_TYPE_MODES: readonly string[] = ['image', 'video', 'audio', 'pdf', 'text'];

function storedMode(ui: ColumnUi | undefined): PreviewMode {
  return isPreviewMode(ui?.mode) ? ui.mode : 'auto';
}

function CardFrame({
  column,
  kind,
  category,
  tools,
  right,
  children,
}: {
  column: RowColumn;
  kind: PreviewKind | null;
  category: ColumnCategory;
  tools?: ReactNode;
  right?: ReactNode;
  children: ReactNode;
}) {
  const width = cardWidth(kind, category);
  return (
    <div
      className="rp-card"
      style={{ minWidth: width.min, maxWidth: width.max, width: width.max }}
      data-testid="row-preview-card"
      data-column={column.name}
      data-category={category}
    >
      <div className="rp-card-head">
        <span className="rp-card-name" title={column.name}>
          {column.name}
        </span>
        <span className="vw-badge">{column.vexaType || column.type || ''}</span>
        {column.comment && (
          <span className="vw-dim" title={column.comment}>
            ⓘ
          </span>
        )}
      </div>
      {(tools || right) && (
        <div className="rp-card-tools">
          {tools}
          <span className="pv-spacer" />
          {right}
        </div>
      )}
      <div className="rp-card-body">{children}</div>
    </div>
  );
}

function ModeMenus({
  mode,
  mime,
  onMode,
  onMime,
  column,
}: {
  mode: PreviewMode;
  mime: string | undefined;
  onMode: (m: PreviewMode) => void;
  onMime: (m: string) => void;
  column: string;
}) {
  const tr = useT();
  return (
    <>
      <ModeSelect
        mode={mode}
        onChange={onMode}
        ariaLabel={tr('preview.mode')}
        testId={`row-preview-mode-${column}`}
      />
      <MimeSelect
        mode={mode}
        mime={mime}
        onChange={onMime}
        ariaLabel="MIME"
        testId={`row-preview-mime-${column}`}
      />
    </>
  );
}

/** A card's mode menus; choosing a mode stores it with the MIME type it starts at. */
function CardModeMenus({
  column,
  mode,
  chosen,
  ctx,
}: {
  column: string;
  mode: PreviewMode;
  chosen: string | undefined;
  ctx: CardContext;
}) {
  return (
    <ModeMenus
      column={column}
      mode={mode}
      mime={chosen}
      onMode={(m) => ctx.setUi(column, { mode: m, mimeType: startingMimeOf(m) })}
      onMime={(m) => ctx.setUi(column, { mimeType: m })}
    />
  );
}

function CopyButton({ label, text }: { label: string; text: () => string }) {
  return (
    <button type="button" className="vw-btn small" onClick={() => void copyText(text())}>
      {label}
    </button>
  );
}

const LONG_TEXT = 200;

function LongText({ text }: { text: string }) {
  const tr = useT();
  const [expanded, setExpanded] = useState(false);
  const long = text.length > LONG_TEXT;
  return (
    <>
      <pre className={`rp-text ${long && !expanded ? 'collapsed' : ''}`}>{text}</pre>
      {long && (
        <button type="button" className="vw-btn small" onClick={() => setExpanded((e) => !e)}>
          {expanded ? tr('preview.collapse') : tr('preview.expandAll')}
        </button>
      )}
    </>
  );
}

function parsedJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function TextOrJson({ text, json }: { text: string; json: boolean }) {
  const parsed = json ? parsedJson(text) : undefined;
  if (json && parsed !== undefined) return <JsonTree value={parsed} expandDepth={1} />;
  return <LongText text={text} />;
}

function Failure({ message }: { message: string }) {
  const tr = useT();
  return <div className="vw-error-text">{tr('preview.loadFailed', { message })}</div>;
}

function TooLarge({ size }: { size: number }) {
  const tr = useT();
  return (
    <div className="vw-notice">
      {tr('preview.tooLargeNotice')}
      {formatByteSize(size)}
    </div>
  );
}

function PlainCard({ column, ctx }: { column: RowColumn; ctx: CardContext }) {
  const tr = useT();
  const value = ctx.row[column.name];
  const category = columnCategory(column, ctx.row);
  const text = valueAsText(value);
  let body: ReactNode;
  if (category === 'null') body = <i className="vw-dim">NULL</i>;
  else if (category === 'number')
    body = <span className="rp-number">{formatNumberValue(value, currentLocale())}</span>;
  else if (category === 'json') body = <TextOrJson text={text} json />;
  else body = <LongText text={text} />;
  const tools =
    category === 'null' ? undefined : (
      <>
        <CopyButton
          label={tr('preview.copy')}
          text={() => (category === 'json' ? JSON.stringify(parsedJson(text), null, 2) : text)}
        />
        {category === 'json' && (
          <CopyButton
            label={tr('preview.copyJson')}
            text={() => {
              const parsed = parsedJson(text);
              return parsed === undefined ? text : JSON.stringify(parsed);
            }}
          />
        )}
      </>
    );
  return (
    <CardFrame column={column} kind={null} category={category} tools={tools}>
      {body}
    </CardFrame>
  );
}

function BlobMediaBody({ url, kind, mime }: { url: string; kind: PreviewKind; mime: string | undefined }) {
  const tr = useT();
  const blob = useBlobUrl(url, true, mime);
  if (blob.loading) return <Spinner text={tr('preview.loading')} />;
  if (blob.error || !blob.value) return <Failure message={blob.error ?? ''} />;
  return <MediaView kind={kind} url={blob.value} />;
}

function BlobTextBody({ url, mime }: { url: string; mime: string | undefined }) {
  const tr = useT();
  const text = useBlobText(url, true);
  if (text.loading) return <Spinner text={tr('preview.loadingText')} />;
  if (text.error !== null || text.value === null)
    return <Failure message={text.error || tr('preview.textFailed')} />;
  return <TextOrJson text={text.value} json={mime === 'application/json'} />;
}

function BlobCard({ column, ctx, onOpen }: { column: RowColumn; ctx: CardContext; onOpen: () => void }) {
  const tr = useT();
  const reference = String(ctx.row[column.name]);
  const info = useMemo(() => blobInfoFromRow(reference, ctx.row), [reference, ctx.row]);
  const stored = ctx.ui(column.name);
  const mode = storedMode(stored);
  const declared = declaredMimeType(info.mimeType, info.fileName);
  const tooLarge = exceedsPreviewLimit(info.fileSize);
  const client = getApiClient();
  const { connectionId } = ctx;
  const sniffEnabled = !!connectionId && !tooLarge && isGenericMime(declared) && mode === 'auto';
  const sniff = useBlobSniff(
    connectionId ? client.getBlobPreviewUrl(reference, connectionId, declared) : null,
    sniffEnabled,
  );
  const autoMime = isGenericMime(declared) ? sniff.detected : declared;
  const chosen = chooseMime(mode, autoMime, stored.mimeType);
  const kind = previewKindOf(mode, chosen);
  const url = connectionId ? client.getBlobPreviewUrl(reference, connectionId, chosen ?? declared) : null;
  const category = columnCategory(column, ctx.row);

  let body: ReactNode;
  if (tooLarge) body = <TooLarge size={info.fileSize ?? 0} />;
  else if (sniffEnabled && sniff.sniffing) body = <Spinner text={tr('preview.sniffing')} />;
  else if (!url) body = <Failure message={tr('preview.noConnection')} />;
  else if (kind === 'text') body = <BlobTextBody key={url} url={url} mime={chosen} />;
  else if (kind === 'hex') body = <StreamedHexView key={url} url={url} />;
  else body = <BlobMediaBody key={url} url={url} kind={kind} mime={chosen} />;

  const tools = (
    <>
      <CopyButton label={tr('preview.copyReference')} text={() => reference} />
      {connectionId && (
        <>
          <button type="button" className="vw-btn small" onClick={onOpen} data-testid="row-preview-open">
            {tr('preview.openAlone')}
          </button>
          <button
            type="button"
            className="vw-btn small"
            onClick={() =>
              openOutside(
                client.getBlobDownloadUrl(reference, connectionId, info.fileName, chosen ?? declared),
              )
            }
          >
            {tr('preview.download')}
          </button>
        </>
      )}
    </>
  );
  const right = (
    <>
      {tooLarge && <span className="vw-badge">{tr('preview.over50')}</span>}
      {sniffEnabled && sniff.sniffing && <span className="vw-badge">{tr('preview.sniffingBadge')}</span>}
      <CardModeMenus column={column.name} mode={mode} chosen={chosen} ctx={ctx} />
    </>
  );
  return (
    <CardFrame column={column} kind={kind} category={category} tools={tools} right={right}>
      {body}
    </CardFrame>
  );
}

function BinaryTextBody({ bytes, mime }: { bytes: Uint8Array; mime: string | undefined }) {
  const tr = useT();
  const text = useMemo(() => bytesAsText(bytes), [bytes]);
  if (text === null) return <Failure message={tr('preview.notText')} />;
  return <TextOrJson text={text} json={mime === 'application/json' || parsedJson(text) !== undefined} />;
}

function BinaryCard({ column, ctx }: { column: RowColumn; ctx: CardContext }) {
  const tr = useT();
  const value = String(ctx.row[column.name]);
  const stored = ctx.ui(column.name);
  const mode = storedMode(stored);
  const { size, tooLarge, decoded, chosen, kind } = useDecodedPreview(value, mode, stored.mimeType);
  const category = columnCategory(column, ctx.row);

  let body: ReactNode;
  if (tooLarge) body = <TooLarge size={size} />;
  else if (!decoded.bytes) body = <Failure message={decoded.error ?? tr('preview.cannotDecode')} />;
  else if (kind === 'text') body = <BinaryTextBody bytes={decoded.bytes} mime={chosen} />;
  else if (kind === 'hex') body = <HexView bytes={decoded.bytes} />;
  else
    body = (
      <BinaryMedia
        bytes={decoded.bytes}
        kind={kind}
        mime={chosen}
        pending={<Spinner text={tr('preview.loading')} />}
      />
    );

  const openTab = () =>
    useTabStore.getState().openBinaryPreviewTab({
      binaryData: value,
      fileType: FILE_TYPE_MODES.includes(mode) ? mode : 'auto',
      previewMode: mode,
      ...(chosen ? { mimeType: chosen } : {}),
    });
  const download = () => {
    if (!decoded.bytes) return;
    const type = chosen ?? 'application/octet-stream';
    saveBytes(decoded.bytes, type, stampedName(`${column.name}_`, extensionForMime(chosen)));
  };
  const tools = (
    <>
      <button type="button" className="vw-btn small" onClick={openTab} disabled={tooLarge || !decoded.bytes}>
        {tr('preview.openAlone')}
      </button>
      <CopyButton label={tr('preview.copyHex')} text={() => toHexText(value)} />
      <button type="button" className="vw-btn small" onClick={download} disabled={!decoded.bytes}>
        {tr('preview.download')}
      </button>
    </>
  );
  const right = (
    <>
      {tooLarge && <span className="vw-badge">{tr('preview.over50')}</span>}
      <CardModeMenus column={column.name} mode={mode} chosen={chosen} ctx={ctx} />
    </>
  );
  return (
    <CardFrame column={column} kind={kind} category={category} tools={tools} right={right}>
      {body}
    </CardFrame>
  );
}

function SingleCard({ column, ctx }: { column: RowColumn; ctx: CardContext }) {
  const value = ctx.row[column.name];
  if (value === null || value === undefined || !isMediaColumn(column))
    return <PlainCard column={column} ctx={ctx} />;
  if (isBlobColumn(column)) {
    const openBlob = () => {
      const info = blobInfoFromRow(String(value), ctx.row);
      const stored = ctx.ui(column.name);
      const declared = declaredMimeType(info.mimeType, info.fileName);
      const mode = storedMode(stored);
      const chosen = chooseMime(mode, isGenericMime(declared) ? undefined : declared, stored.mimeType);
      useTabStore.getState().openBlobPreviewTab({
        connectionId: ctx.connectionId,
        blobRef: info.reference,
        previewMode: mode,
        ...(info.fileName ? { fileName: info.fileName } : {}),
        ...((chosen ?? declared) ? { mimeType: chosen ?? declared } : {}),
        ...(info.fileSize !== undefined ? { fileSize: info.fileSize } : {}),
      });
    };
    return <BlobCard column={column} ctx={ctx} onOpen={openBlob} />;
  }
  if (isBinaryColumn(column) && typeof value === 'string') return <BinaryCard column={column} ctx={ctx} />;
  return <PlainCard column={column} ctx={ctx} />;
}

// ---------------------------------------------------------------------------------------------
// Pairs

function usePaneImage(
  column: RowColumn,
  ctx: CardContext,
): { url: string | null; loading: boolean; missing: boolean } {
  const value = ctx.row[column.name];
  const missing = value === null || value === undefined;
  const blob = !missing && isBlobColumn(column);
  const info = blob ? blobInfoFromRow(String(value), ctx.row) : null;
  const mime = info ? declaredMimeType(info.mimeType, info.fileName) : undefined;
  const previewUrl =
    blob && ctx.connectionId ? getApiClient().getBlobPreviewUrl(String(value), ctx.connectionId, mime) : null;
  const fetched = useBlobUrl(previewUrl, blob, mime);
  const decoded = useDecodedBinary(!missing && !blob ? String(value) : '');
  const binaryUrl = useBinaryUrl(!missing && !blob ? decoded.bytes : null, decoded.detected.mimeType);
  if (missing) return { url: null, loading: false, missing: true };
  if (blob) return { url: fetched.value, loading: fetched.loading, missing: false };
  return { url: binaryUrl, loading: !binaryUrl && !!decoded.bytes, missing: false };
}

function ComparePane({
  column,
  ctx,
  zoom,
  rotation,
  fit,
}: {
  column: RowColumn;
  ctx: CardContext;
  zoom: number;
  rotation: number;
  fit: boolean;
}) {
  const tr = useT();
  const image = usePaneImage(column, ctx);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const failed = !!image.url && failedUrl === image.url;
  return (
    <div className="pair-pane" data-testid="pair-pane" data-column={column.name}>
      <div className="pair-pane-title">{column.name}</div>
      <div className={`pair-pane-stage ${fit ? 'fit' : ''}`}>
        {image.missing ? (
          <span className="vw-dim">{tr('preview.noData')}</span>
        ) : image.loading || !image.url ? (
          <Spinner />
        ) : failed ? (
          <span className="vw-error-text">{tr('binaryView.undecodable')}</span>
        ) : (
          <img
            src={image.url}
            alt={column.name}
            onError={() => setFailedUrl(image.url)}
            style={{ transform: `rotate(${rotation}deg)${fit ? '' : ` scale(${zoom})`}` }}
          />
        )}
      </div>
    </div>
  );
}

function PairCard({
  pair,
  columns,
  ctx,
  view,
  setView,
}: {
  pair: ImagePair;
  columns: readonly RowColumn[];
  ctx: CardContext;
  view: string | undefined;
  setView: (view: 'compare' | 'split') => void;
}) {
  const tr = useT();
  const [zoom, setZoom] = useState(1);
  const [rotations, setRotations] = useState<[number, number]>([0, 0]);
  const [swapped, setSwapped] = useState(false);
  const [fit, setFit] = useState(true);
  const original = columns.find((c) => c.name === pair.original)!;
  const watermarked = columns.find((c) => c.name === pair.watermarked)!;
  const capable = [pair.original, pair.watermarked].every((name) => {
    const mode = ctx.ui(name).mode;
    return mode === undefined || mode === 'auto' || mode === 'image';
  });
  const shown = capable ? (view === 'split' ? 'split' : 'compare') : 'split';
  const names = `${pair.original} ↔ ${pair.watermarked}`;

  if (shown === 'split') {
    return (
      <div className="rp-pair" style={{ minWidth: 660 }} data-testid="row-preview-pair" data-view="split">
        <div className="rp-card-head">
          <span className="rp-card-name">{names}</span>
          <span className="vw-dim">{tr('preview.sideBySide')}</span>
          <span className="pv-spacer" />
          {capable && (
            <button type="button" className="vw-btn small" onClick={() => setView('compare')}>
              {tr('preview.compare')}
            </button>
          )}
        </div>
        <div className="rp-pair-split">
          <SingleCard column={original} ctx={ctx} />
          <SingleCard column={watermarked} ctx={ctx} />
        </div>
      </div>
    );
  }
  const [left, right] = swapped ? [watermarked, original] : [original, watermarked];
  const rotate = (side: 0 | 1, delta: number) =>
    setRotations((r) => (side === 0 ? [r[0] + delta, r[1]] : [r[0], r[1] + delta]));
  const zoomBy = (factor: number) => {
    setFit(false);
    setZoom((z) => clampZoom(z * factor));
  };
  return (
    <div
      className="rp-pair"
      style={{ minWidth: 640, width: 720 }}
      data-testid="row-preview-pair"
      data-view="compare"
    >
      <div className="rp-card-head">
        <span className="rp-card-name">{names}</span>
        <span className="vw-dim">{tr('preview.imageCompare')}</span>
        <span className="pv-spacer" />
        <button type="button" className="vw-btn small" onClick={() => setView('split')}>
          {tr('preview.split')}
        </button>
      </div>
      <div className="rp-card-tools">
        <button type="button" className="vw-btn small" onClick={() => zoomBy(1 / 1.25)}>
          {tr('preview.zoomOut')}
        </button>
        <span className="iv-zoom">{Math.round(zoom * 100)}%</span>
        <button type="button" className="vw-btn small" onClick={() => zoomBy(1.25)}>
          {tr('preview.zoomIn')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => rotate(0, -90)}>
          {tr('preview.leftCcw')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => rotate(0, 90)}>
          {tr('preview.leftCw')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => rotate(1, -90)}>
          {tr('preview.rightCcw')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => rotate(1, 90)}>
          {tr('preview.rightCw')}
        </button>
        <button type="button" className="vw-btn small" onClick={() => setSwapped((s) => !s)}>
          {tr('preview.swap')}
        </button>
        <button
          type="button"
          className="vw-btn small"
          onClick={() => {
            setFit((f) => !f);
            setZoom(1);
          }}
        >
          {fit ? tr('preview.actualSize') : tr('preview.fit')}
        </button>
      </div>
      <div className="pair-panes">
        <ComparePane key={left.name} column={left} ctx={ctx} zoom={zoom} rotation={rotations[0]} fit={fit} />
        <ComparePane
          key={right.name}
          column={right}
          ctx={ctx}
          zoom={zoom}
          rotation={rotations[1]}
          fit={fit}
        />
      </div>
    </div>
  );
}

/** One result row as a strip of cards, one per column, each in its best rendering. */
export function RowPreviewTab({ tab }: TabViewProps) {
  const tr = useT();
  const payload = tab.rowPreview!;
  const columns = payload.columns as RowColumn[];
  const row = payload.row;
  const connectionId = typeof payload.connectionId === 'string' ? payload.connectionId : '';
  const sql = typeof payload.sql === 'string' ? payload.sql : '';
  const uiState = tab.rowPreviewUi ?? { columns: {}, groups: {} };
  const pairs = useMemo(() => findImagePairs(columns, row), [columns, row]);
  const cards = useMemo(() => layoutCards(columns, pairs), [columns, pairs]);
  const mediaCount = columns.filter(isMediaColumn).length;

  const ctx: CardContext = {
    row,
    connectionId,
    ui: (column) => (uiState.columns[column] ?? {}) as ColumnUi,
    setUi: (column, patch) => useTabStore.getState().updateRowPreviewColumnUi(tab.id, column, patch),
  };

  return (
    <div className="rp" data-testid="row-preview-view">
      <div className="rp-header">
        <span className="rp-title" data-testid="row-preview-title">
          {rowPreviewTitle(columns, row, payload.rowIndex)}
        </span>
        <span className="vw-dim">
          {tr('preview.columnCount', { count: columns.length })} ·{' '}
          {mediaCount > 0 ? tr('preview.mediaCount', { count: mediaCount }) : tr('preview.plainText')}
          {pairs.length > 0 ? ` · ${tr('preview.pairCount', { count: pairs.length })}` : ''}
        </span>
        {sql && (
          <span className="vw-mono vw-dim" title={sql}>
            {shortSql(sql)}
          </span>
        )}
      </div>
      <div className="rp-strip" data-testid="row-preview-strip">
        {cards.map((card) =>
          card.kind === 'pair' ? (
            <PairCard
              key={pairKey(card.pair)}
              pair={card.pair}
              columns={columns}
              ctx={ctx}
              view={uiState.groups[pairKey(card.pair)]?.view as string | undefined}
              setView={(view) =>
                useTabStore.getState().updateRowPreviewGroupUi(tab.id, pairKey(card.pair), { view })
              }
            />
          ) : (
            <SingleCard key={card.column.name} column={card.column} ctx={ctx} />
          ),
        )}
      </div>
    </div>
  );
}
