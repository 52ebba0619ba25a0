// What the data views offer the other subsystems.
export {
  PREVIEW_SIZE_LIMIT,
  blobInfoFromRow,
  bytesAsText,
  declaredMimeType,
  decodeBinaryText,
  detectFileType,
  estimateBinarySize,
  formatByteSize,
  formatBytes,
  hexDump,
  previewKindOf,
  toHexText,
  type BlobInfo,
  type DetectedFileType,
  type PreviewKind,
  type PreviewMode,
} from './binary/binaryData';
export { BlobLink, BinaryGridCell, BlobGridCell } from './binary/GridCells';
export { HexView, StreamedHexView } from './binary/HexViews';
export { ImageViewer } from './binary/ImageViewer';
export { TableSelectorDialog, type TableSelectorDialogProps } from './tableSelector/TableSelectorDialog';
export { JsonTree } from './json/JsonTree';
