import { createElement, useCallback, useState } from 'react';
import { LoadBoundary } from './LoadBoundary';
import { useLayoutStore } from '../state/layoutStore';
import { followPointer } from './followPointer';
import { useTabStore } from '../state/tabStore';
import { EmptyState, type EmptyStateProps } from './EmptyState';
import { fullAreaView, mainViewComponent, upperView, viewKey, type MainViewId } from './viewRegistry';
import type { TabRecord } from '../state/tabStore';

function LoadedView({ id, tab }: { id: MainViewId; tab: TabRecord }) {
  // Components are cached per view id, so each render gets the same lazy component back.
  return <LoadBoundary>{createElement(mainViewComponent(id), { tab })}</LoadBoundary>;
}

function ResultsArea({ tab }: { tab: TabRecord | undefined }) {
  const height = useLayoutStore((s) => s.resultsHeight);
  const setHeight = useLayoutStore((s) => s.setResultsHeight);
  const [dragging, setDragging] = useState(false);

  const onPointerDown = useCallback(
    (event: React.PointerEvent<HTMLDivElement>) => {
      event.preventDefault();
      const startY = event.clientY;
      const startHeight = useLayoutStore.getState().resultsHeight;
      setDragging(true);
      document.body.classList.add('wb-dragging-y');
      // Dragging up makes the panel taller.
      followPointer(
        (e) => setHeight(startHeight + startY - e.clientY),
        () => {
          setDragging(false);
          document.body.classList.remove('wb-dragging-y');
        },
      );
    },
    [setHeight],
  );

  const upper = upperView(tab);
  return (
    <>
      <div className="wb-upper" data-testid="main-upper">
        {upper && tab && <LoadedView key={`${upper}:${viewKey(tab)}`} id={upper} tab={tab} />}
      </div>
      <div
        className={`wb-resize-y ${dragging ? 'dragging' : ''}`}
        role="separator"
        aria-orientation="horizontal"
        aria-valuenow={height}
        data-testid="results-resize-handle"
        onPointerDown={onPointerDown}
      />
      <div className="wb-results" style={{ height }} data-testid="results-area">
        {tab && <LoadedView id="results-panel" tab={tab} />}
      </div>
      {/* Keeps the editor from taking the pointer while the handle is dragged over it. */}
      {dragging && <div className="wb-drag-shield" />}
    </>
  );
}

export function MainArea(props: EmptyStateProps) {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const tab = tabs.find((t) => t.id === activeTabId);

  if (tabs.length === 0) {
    return (
      <div className="wb-main-area" data-testid="main-area">
        <EmptyState {...props} />
      </div>
    );
  }
  const full = tab ? fullAreaView(tab) : null;
  return (
    <div className="wb-main-area" data-testid="main-area" data-view={full ?? upperView(tab) ?? 'none'}>
      {full && tab ? (
        <div className="wb-full-view">
          <LoadedView key={`${full}:${viewKey(tab)}`} id={full} tab={tab} />
        </div>
      ) : (
        <ResultsArea tab={tab} />
      )}
    </div>
  );
}
