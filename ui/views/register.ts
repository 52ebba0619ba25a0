import { registerCellRenderer } from '../sql/results/cellRenderers';
import { registerMainView } from '../workbench/components/viewRegistry';
import { BinaryGridCell, BlobGridCell } from './binary/GridCells';

/** Plugs the data views into the frame; each tab view loads the first time a tab of its kind shows. */
export function registerDataViews(): void {
  registerMainView('table-detail', () =>
    import('./tableDetail/TableDetailView').then((m) => ({ default: m.TableDetailView })),
  );
  registerMainView('blob-preview', () =>
    import('./binary/BlobPreviewTab').then((m) => ({ default: m.BlobPreviewTab })),
  );
  registerMainView('binary-preview', () =>
    import('./binary/BinaryPreviewTab').then((m) => ({ default: m.BinaryPreviewTab })),
  );
  registerMainView('row-preview', () =>
    import('./rowPreview/RowPreviewTab').then((m) => ({ default: m.RowPreviewTab })),
  );
  registerCellRenderer('blob', BlobGridCell);
  registerCellRenderer('binary', BinaryGridCell);
}
