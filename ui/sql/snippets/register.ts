import { registerMainView, registerSidebarPanel } from '../../workbench/components/viewRegistry';

/** The knowledge-search sidebar panel and the snippet-detail tab; both load on first use. */
export function registerSnippetViews(): void {
  registerSidebarPanel('search', () =>
    import('./components/KnowledgeSearchPanel').then((m) => ({ default: m.KnowledgeSearchPanel })),
  );
  registerMainView('snippet-detail', () =>
    import('./components/SnippetDetailView').then((m) => ({ default: m.SnippetDetailView })),
  );
}
