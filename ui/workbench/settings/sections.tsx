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
  const [copied, setCopied] = useCopiedFlag(2000);
  return (
    <div className="wb-webdav" data-testid="beta-webdav">
      <div className="wb-beta-title">
        WebDAV 访问 <span className="wb-badge success">可用</span>
      </div>
      <p>可通过 macOS Finder 直接访问文件，无需在应用内操作。</p>
      <div className="wb-webdav-address">
        <span>连接地址:</span>
        <code>{WEBDAV_ADDRESS}</code>
        <button
          type="button"
          className="wb-icon-button"
          title="复制地址"
          onClick={() => void copyText(WEBDAV_ADDRESS).then(() => setCopied(true))}
        >
          {copied ? '✓' : '⧉'}
        </button>
      </div>
      <div className="wb-beta-title">使用方法</div>
      <ol>
        <li>打开 Finder，按 ⌘K</li>
        <li>输入上述服务器地址，点击「连接」</li>
        <li>无需输入用户名密码，直接访问</li>
        <li>连接后可像本地文件夹一样浏览、预览和下载文件</li>
      </ol>
      <p className="wb-webdav-warning">
        ⚠️ 注意: WebDAV 仅支持只读操作，且仅限本机访问。关闭应用后连接会断开。
      </p>
    </div>
  );
}

const BETA_CARDS: readonly { key: BetaFeature; label: string; description: string }[] = [
  {
    key: 'fileBrowser',
    label: '文件浏览器',
    description: '浏览和管理 Korvane fs_* 表中的文件，支持上传、下载、预览等操作。',
  },
  {
    key: 'blendRun',
    label: 'Blendrun多混计算',
    description:
      '通过可视化拖拽编排 Python UDF 算子，对表中的 binary/string 列进行多模态数据处理。开启后侧边栏出现 Blendrun 入口，同时解锁设置中的算子库管理。',
  },
  {
    key: 'semanticPackage',
    label: '语义包',
    description:
      '管理领域语义知识包（术语、指标、实体、因果模板），为 Agent 推理提供结构化上下文，提升 SQL 生成与分析的准确性。开启后侧边栏出现语义包入口。',
  },
];

export function BetaSection() {
  const features = useBetaFeatureStore((s) => s.features);
  const setFeature = useBetaFeatureStore((s) => s.setFeature);
  return (
    <div data-testid="settings-section-beta">
      <h2>Beta 功能</h2>
      <p className="wb-settings-desc">
        以下功能为实验性功能，可能存在不稳定或不完整的情况。开启后可在侧边栏中访问。
      </p>
      {BETA_CARDS.map((card) => (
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
      ))}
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
