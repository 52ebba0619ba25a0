import { registerMainView, registerSidebarPanel } from '../workbench/components/viewRegistry';

/** Plugs the import tab, the import-log tab and the sidebar's import panel into the frame. */
export function registerImportViews(): void {
  registerMainView('import', () => import('./components/ImportTab').then((m) => ({ default: m.ImportTab })));
  registerMainView('import-log', () =>
    import('./components/ImportLogView').then((m) => ({ default: m.ImportLogView })),
  );
  registerSidebarPanel('import', () =>
    import('./components/ImportPanel').then((m) => ({ default: m.ImportPanel })),
  );
}
