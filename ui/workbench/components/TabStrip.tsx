import { useEffect, useRef } from 'react';
import { useT } from '../../i18n';
import { tabTitle, useTabStore, type TabRecord } from '../state/tabStore';
import { Icon, type IconName } from './icons';

const WORKSPACE_ICONS: Record<string, IconName> = { md: 'md', json: 'json', csv: 'csv', log: 'log' };

export function tabIcon(tab: TabRecord): IconName {
  switch (tab.type) {
    case 'snippet-detail':
      return 'snippet';
    case 'row-preview':
      return 'row';
    case 'import-log':
      return 'log';
    case 'import':
      return 'import';
    case 'table-detail':
      return 'table';
    case 'workspace-file':
      return WORKSPACE_ICONS[(tab.fileFormat ?? '').toLowerCase()] ?? 'file';
    case 'blob-preview':
    case 'binary-preview':
      return 'preview';
    case 'file':
      return 'sql';
    default:
      return 'file';
  }
}

export interface TabStripProps {
  /** Ids of SQL files with unsaved edits. */
  modifiedFileIds: ReadonlySet<string>;
}

export function TabStrip({ modifiedFileIds }: TabStripProps) {
  useT();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const setActiveTab = useTabStore((s) => s.setActiveTab);
  const closeTab = useTabStore((s) => s.closeTab);
  const strip = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!activeTabId) return;
    const element = Array.from(strip.current?.children ?? []).find(
      (child) => (child as HTMLElement).dataset.tabId === activeTabId,
    );
    element?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'center' });
  }, [activeTabId]);

  return (
    <div
      className="wb-tabstrip"
      role="tablist"
      ref={strip}
      data-testid="tab-strip"
      // The strip has no scrollbar of its own: an up-and-down wheel scrolls it sideways.
      onWheel={(e) => {
        if (e.deltaY !== 0 && e.deltaX === 0 && strip.current) strip.current.scrollLeft += e.deltaY;
      }}
    >
      {tabs.map((tab) => (
        <div
          key={tab.id}
          role="tab"
          aria-selected={tab.active}
          className={`wb-tab ${tab.active ? 'active' : ''}`}
          data-tab-id={tab.id}
          data-tab-type={tab.type}
          data-testid="workbench-tab"
          title={tabTitle(tab)}
          onClick={() => setActiveTab(tab.id)}
        >
          <span className="wb-tab-icon">
            <Icon name={tabIcon(tab)} size={14} />
          </span>
          <span className="wb-tab-label">{tabTitle(tab)}</span>
          {tab.type !== 'table-detail' && tab.fileId && modifiedFileIds.has(tab.fileId) && (
            <span className="wb-tab-dot" data-testid="tab-modified-dot" />
          )}
          <button
            type="button"
            className="wb-tab-close"
            aria-label="×"
            data-testid="tab-close"
            onClick={(event) => {
              event.stopPropagation();
              closeTab(tab.id);
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
