import { registerMainView } from '../workbench/components/viewRegistry';

/** Plugs the data views into the frame; each loads the first time a tab of its kind shows. */
export function registerDataViews(): void {
  registerMainView('table-detail', () =>
    import('./tableDetail/TableDetailView').then((m) => ({ default: m.TableDetailView })),
  );
}
