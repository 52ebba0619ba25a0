import { registerSidebarPanel } from '../components/viewRegistry';

/** The connections and catalog sections, each loaded the first time it is shown. */
export function registerConnectionViews(): void {
  registerSidebarPanel(
    'connections',
    () => import('./ConnectionsPanel').then((m) => ({ default: m.ConnectionsPanel })),
    { ownHeader: true },
  );
  registerSidebarPanel(
    'catalog',
    () => import('../catalog/CatalogPanel').then((m) => ({ default: m.CatalogPanel })),
    { ownHeader: true },
  );
}
