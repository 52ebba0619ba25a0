import { createElement, useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBetaFeatureStore, type BetaFeatures } from '../state/betaFeatureStore';
import { useLayoutStore, type SidebarSection } from '../state/layoutStore';
import { followPointer } from './followPointer';
import { Icon, type IconName } from './icons';
import { LoadBoundary } from './LoadBoundary';
import { sidebarPanelComponent, sidebarPanelHasOwnHeader } from './viewRegistry';

interface SectionDef {
  id: SidebarSection;
  labelKey: string;
  icon: IconName;
}

/** The sections every user has; the beta sections join when their features are switched on. */
export const SIDEBAR_SECTIONS: readonly SectionDef[] = [
  { id: 'explorer', labelKey: 'files', icon: 'file' },
  { id: 'catalog', labelKey: 'catalog', icon: 'catalog' },
  { id: 'connections', labelKey: 'connections', icon: 'connections' },
  { id: 'import', labelKey: 'dataImport', icon: 'import' },
  { id: 'search', labelKey: 'knowledgeSearch', icon: 'search' },
  { id: 'history', labelKey: 'history', icon: 'history' },
  { id: 'version-history', labelKey: 'versionHistory', icon: 'versions' },
];

/** The beta sections, each behind its feature switch in the settings. */
export const BETA_SIDEBAR_SECTIONS: readonly (SectionDef & { feature: keyof BetaFeatures })[] = [
  { id: 'file-manager', labelKey: 'fileManager', icon: 'folder', feature: 'fileBrowser' },
  { id: 'blendrun', labelKey: 'blendRun', icon: 'sparkle', feature: 'blendRun' },
  { id: 'semantic-management', labelKey: 'semanticPackage', icon: 'catalog', feature: 'semanticPackage' },
];

export function visibleSidebarSections(features: BetaFeatures): SectionDef[] {
  return [...SIDEBAR_SECTIONS, ...BETA_SIDEBAR_SECTIONS.filter((s) => features[s.feature])];
}

export function Sidebar() {
  const { t } = useTranslation(['sidebar', 'workbench']);
  const width = useLayoutStore((s) => s.sidebarWidth);
  const section = useLayoutStore((s) => s.sidebarSection);
  const setSection = useLayoutStore((s) => s.setSidebarSection);
  const setWidth = useLayoutStore((s) => s.setSidebarWidth);
  const features = useBetaFeatureStore((s) => s.features);
  const sections = visibleSidebarSections(features);
  const [dragging, setDragging] = useState(false);
  const start = useRef<{ x: number; width: number } | null>(null);

  const onPointerDown = useCallback(
    (event: React.PointerEvent<HTMLDivElement>) => {
      event.preventDefault();
      start.current = { x: event.clientX, width: useLayoutStore.getState().sidebarWidth };
      setDragging(true);
      document.body.classList.add('wb-dragging-x');
      followPointer(
        (e) => {
          if (start.current) setWidth(start.current.width + e.clientX - start.current.x);
        },
        () => {
          start.current = null;
          setDragging(false);
          document.body.classList.remove('wb-dragging-x');
        },
      );
    },
    [setWidth],
  );

  const current = sections.find((s) => s.id === section) ?? SIDEBAR_SECTIONS[2]!;
  const Panel = sidebarPanelComponent(current.id);

  return (
    <aside className="wb-sidebar" style={{ width }} data-testid="sidebar" data-section={section}>
      <nav className="wb-activity-bar" aria-label={t('workbench:activityBar')}>
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            title={t(`sidebar:${s.labelKey}`)}
            aria-label={t(`sidebar:${s.labelKey}`)}
            aria-pressed={s.id === section}
            className={s.id === section ? 'active' : ''}
            data-testid={`sidebar-nav-${s.id}`}
            onClick={() => setSection(s.id)}
          >
            <Icon name={s.icon} size={18} />
          </button>
        ))}
      </nav>
      <section className="wb-sidebar-panel" data-testid="sidebar-panel">
        {!(Panel && sidebarPanelHasOwnHeader(current.id)) && (
          <div className="wb-panel-header">{t(`sidebar:${current.labelKey}`)}</div>
        )}
        {Panel ? (
          <LoadBoundary>
            {/* Cached per section, so every render gets the same lazy component back. */}
            {createElement(Panel)}
          </LoadBoundary>
        ) : (
          <div className="wb-panel-notice">{t('workbench:sectionPending')}</div>
        )}
      </section>
      <div
        className={`wb-resize-x ${dragging ? 'dragging' : ''}`}
        data-testid="sidebar-resize-handle"
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={width}
        onPointerDown={onPointerDown}
      />
    </aside>
  );
}
