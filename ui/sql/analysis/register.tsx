import { lazy, Suspense, type ComponentType } from 'react';
import { registerResultView, type PluggedResultView, type ResultViewProps } from '../results/resultViews';

function Loading() {
  return (
    <div className="rs-empty">
      <span className="rs-spinner small" />
    </div>
  );
}

/** A result view whose code loads the first time it is shown. */
function lazyView(load: () => Promise<ComponentType<ResultViewProps>>): ComponentType<ResultViewProps> {
  const Inner = lazy(() => load().then((component) => ({ default: component })));
  return function LazyResultView(props: ResultViewProps) {
    return (
      <Suspense fallback={<Loading />}>
        <Inner {...props} />
      </Suspense>
    );
  };
}

const VIEWS: Record<PluggedResultView, () => Promise<ComponentType<ResultViewProps>>> = {
  chart: () => import('./resultViews').then((m) => m.ChartResultView),
  pivot: () => import('./resultViews').then((m) => m.PivotResultView),
  profile: () => import('./resultViews').then((m) => m.ProfileResultView),
  logview: () => import('../logview/LogviewView').then((m) => m.LogviewResultView),
};

export function registerAnalysisViews(): void {
  for (const [kind, load] of Object.entries(VIEWS) as [
    PluggedResultView,
    (typeof VIEWS)[PluggedResultView],
  ][]) {
    registerResultView(kind, lazyView(load));
  }
}
