import { createElement, Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../components/useEscape';
import { Icon } from '../components/icons';
import { useBetaFeatureStore, type BetaFeatures } from '../state/betaFeatureStore';
import { AboutSection, BetaSection, EditorSection, PendingSection, ShortcutsSection } from './sections';
import { useSettingsDialogStore, type SettingsSectionId } from './settingsDialogStore';
import { settingsSectionComponent } from './sectionRegistry';
import './settings.css';

interface SectionDef {
  id: SettingsSectionId;
  /** A catalogue key, or a fixed label. */
  labelKey?: string;
  label?: string;
  shown?: (features: BetaFeatures) => boolean;
}

export const SETTINGS_SECTIONS: readonly SectionDef[] = [
  { id: 'editor', labelKey: 'editor' },
  { id: 'ai', labelKey: 'aiConfig' },
  { id: 'ai-advanced', labelKey: 'aiAdvanced' },
  { id: 'openclaw', label: 'OpenClaw' },
  { id: 'beta', label: 'Beta' },
  { id: 'operators', labelKey: 'settingsBeta:operators', shown: (f) => f.blendRun },
  { id: 'shortcuts', labelKey: 'shortcuts' },
  { id: 'about', labelKey: 'about' },
];

export function visibleSections(features: BetaFeatures): SectionDef[] {
  return SETTINGS_SECTIONS.filter((s) => !s.shown || s.shown(features));
}

function SectionContent({ id, title }: { id: SettingsSectionId; title: string }) {
  switch (id) {
    case 'editor':
      return <EditorSection />;
    case 'beta':
      return <BetaSection />;
    case 'shortcuts':
      return <ShortcutsSection />;
    case 'about':
      return <AboutSection />;
    default: {
      const registered = settingsSectionComponent(id);
      if (registered) return <Suspense fallback={null}>{createElement(registered)}</Suspense>;
      return <PendingSection title={title} />;
    }
  }
}

export function SettingsDialog() {
  const { t } = useTranslation('settings');
  const open = useSettingsDialogStore((s) => s.open);
  const section = useSettingsDialogStore((s) => s.section);
  const setSection = useSettingsDialogStore((s) => s.setSection);
  const close = useSettingsDialogStore((s) => s.closeSettings);
  const features = useBetaFeatureStore((s) => s.features);
  useEscape(open, close);

  if (!open) return null;
  const label = (s: SectionDef) => (s.labelKey ? t(s.labelKey) : (s.label ?? s.id));
  const current = SETTINGS_SECTIONS.find((s) => s.id === section) ?? SETTINGS_SECTIONS[0]!;
  return (
    <div
      className="wb-backdrop wb-settings-backdrop"
      data-testid="settings-dialog"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div className="wb-settings-shell" role="dialog" aria-modal="true" data-testid="settings-dialog-shell">
        <nav className="wb-settings-nav">
          <div className="wb-settings-nav-head">
            <span>{t('title')}</span>
            <button
              type="button"
              className="wb-icon-button"
              aria-label={t('common:close')}
              onClick={close}
              data-testid="settings-close"
            >
              <Icon name="close" />
            </button>
          </div>
          {visibleSections(features).map((s) => (
            <button
              key={s.id}
              type="button"
              className={`wb-settings-tab ${s.id === section ? 'active' : ''}`}
              data-testid={`settings-tab-${s.id}`}
              aria-current={s.id === section}
              onClick={() => setSection(s.id)}
            >
              {label(s)}
            </button>
          ))}
        </nav>
        <div className="wb-settings-content" key={section}>
          <SectionContent id={current.id} title={label(current)} />
        </div>
      </div>
    </div>
  );
}
