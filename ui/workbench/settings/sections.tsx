import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCopiedFlag } from '../components/useCopiedFlag';
import { useBetaFeatureStore, type BetaFeature } from '../state/betaFeatureStore';
import { AboutUpdateRow } from '../update/components/AboutUpdateRow';
import { AboutVersion } from '../update/components/AboutVersion';
import { HealthPanel } from './HealthPanel';

function Switch({
  checked,
  onChange,
  testId,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  testId?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      className={`wb-switch ${checked ? 'on' : ''}`}
      data-testid={testId}
      onClick={() => onChange(!checked)}
    >
      <span />
    </button>
  );
}

function Row({
  label,
  description,
  children,
}: {
  label: string;
  description: string;
  children: React.ReactNode;
}) {
  return (
    <div className="wb-settings-row">
      <div>
        <div className="wb-settings-label">{label}</div>
        <div className="wb-settings-desc">{description}</div>
      </div>
      <div className="wb-settings-control">{children}</div>
    </div>
  );
}

/** Shown with their initial choices; the SQL editor keeps its own fixed options. */
export function EditorSection() {
  const { t } = useTranslation('settings');
  const [fontSize, setFontSize] = useState('14');
  const [tabSize, setTabSize] = useState('2');
  const [minimap, setMinimap] = useState(true);
  const [wordWrap, setWordWrap] = useState(true);
  return (
    <div data-testid="settings-section-editor">
      <h2>{t('editorSettings')}</h2>
      <Row label={t('fontSize')} description={t('fontSizeDesc')}>
        <select value={fontSize} onChange={(e) => setFontSize(e.target.value)} aria-label={t('fontSize')}>
          {['12', '13', '14', '16'].map((v) => (
            <option key={v} value={v}>{`${v}px`}</option>
          ))}
        </select>
      </Row>
      <Row label={t('tabSize')} description={t('tabSizeDesc')}>
        <select value={tabSize} onChange={(e) => setTabSize(e.target.value)} aria-label={t('tabSize')}>
          {['2', '4'].map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('minimap')} description={t('minimapDesc')}>
        <Switch checked={minimap} onChange={setMinimap} />
      </Row>
      <Row label={t('wordWrap')} description={t('wordWrapDesc')}>
        <Switch checked={wordWrap} onChange={setWordWrap} />
      </Row>
    </div>
  );
}

export const SHORTCUTS: readonly { key: string; keys: string }[] = [
  { key: 'executeQuery', keys: '⌘ + Enter' },
  { key: 'executeSelectedSQL', keys: '⇧ + Enter' },
  { key: 'saveFile', keys: '⌥ + S' },
  { key: 'formatSQL', keys: '⇧ + ⌥ + F' },
  { key: 'newFile', keys: '⌥ + N' },
  { key: 'closeTab', keys: '⌥ + W' },
  { key: 'commandPalette', keys: '⌥ + K' },
  { key: 'codeCompletion', keys: '⌥ + Space' },
  { key: 'globalSearch', keys: '⌥ + F' },
];

export function ShortcutsSection() {
  const { t } = useTranslation('settings');
  return (
    <div data-testid="settings-section-shortcuts">
      <h2>{t('keyboardShortcuts')}</h2>
      <div className="wb-shortcut-list">
        {SHORTCUTS.map((s) => (
          <div className="wb-settings-row" key={s.key}>
            <span>{t(s.key)}</span>
            <kbd>{s.keys}</kbd>
          </div>
        ))}
      </div>
    </div>
  );
}

/** The backend's WebDAV mount as the system's file manager reaches it. */
export const WEBDAV_ADDRESS = 'http://127.0.0.1:8899/dav/';

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // The clipboard interface can refuse (no permission, no focus); a selected field still copies.
    const field = document.createElement('textarea');
    field.value = text;
    field.style.position = 'fixed';
    field.style.opacity = '0';
    document.body.appendChild(field);
    field.select();
    document.execCommand('copy');
    field.remove();
  }
}

function WebDavNote() {
  const { t } = useTranslation('settingsBeta');
  const [copied, setCopied] = useCopiedFlag(2000);
  return (
    <div className="wb-webdav" data-testid="beta-webdav">
      <div className="wb-beta-title">
        {t('webdavTitle')} <span className="wb-badge success">{t('available')}</span>
      </div>
      <p>{t('webdavIntro')}</p>
      <div className="wb-webdav-address">
        <span>{t('webdavAddress')}</span>
        <code>{WEBDAV_ADDRESS}</code>
        <button
          type="button"
          className="wb-icon-button"
          title={t('copyAddress')}
          onClick={() => void copyText(WEBDAV_ADDRESS).then(() => setCopied(true))}
        >
          {copied ? '✓' : '⧉'}
        </button>
      </div>
      <div className="wb-beta-title">{t('howTo')}</div>
      <ol>
        <li>{t('step1')}</li>
        <li>{t('step2')}</li>
        <li>{t('step3')}</li>
        <li>{t('step4')}</li>
      </ol>
      <p className="wb-webdav-warning">⚠️ {t('webdavWarning')}</p>
    </div>
  );
}

// Each card's texts are `settingsBeta.{key}Label` and `settingsBeta.{key}Desc`.
const BETA_CARDS: readonly BetaFeature[] = ['fileBrowser', 'blendRun', 'semanticPackage'];

export function BetaSection() {
  const features = useBetaFeatureStore((s) => s.features);
  const setFeature = useBetaFeatureStore((s) => s.setFeature);
  const { t } = useTranslation('settingsBeta');
  return (
    <div data-testid="settings-section-beta">
      <h2>{t('title')}</h2>
      <p className="wb-settings-desc">{t('intro')}</p>
      {BETA_CARDS.map((key) => ({ key, label: t(`${key}Label`), description: t(`${key}Desc`) })).map(
        (card) => (
          <div className="wb-beta-card" key={card.key} data-testid={`beta-card-${card.key}`}>
            <div className="wb-beta-head">
              <div className="wb-beta-title">
                {card.label} <span className="wb-badge">Beta</span>
              </div>
              <Switch
                checked={features[card.key]}
                onChange={(v) => setFeature(card.key, v)}
                testId={`beta-toggle-${card.key}`}
              />
            </div>
            <p className="wb-settings-desc">{card.description}</p>
            {card.key === 'fileBrowser' && features.fileBrowser && <WebDavNote />}
          </div>
        ),
      )}
    </div>
  );
}

export function AboutSection() {
  const { t } = useTranslation('settings');
  return (
    <div data-testid="settings-section-about">
      <h2>{t('about')}</h2>
      <div className="wb-about-product">
        <strong>Korvane</strong>
        <span className="wb-settings-desc">{t('aboutDesc')}</span>
      </div>
      <AboutVersion />
      <AboutUpdateRow />
      <HealthPanel />
    </div>
  );
}

/** Sections whose content comes with later subsystems show where it will be. */
export function PendingSection({ title }: { title: string }) {
  const { t } = useTranslation('workbench');
  return (
    <div className="wb-settings-pending">
      <h2>{title}</h2>
      <p className="wb-settings-desc">{t('sectionPending')}</p>
    </div>
  );
}
