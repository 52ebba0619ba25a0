import { useEffect, useReducer, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { currentLocale, toggleLocale } from '../../i18n';
import { runWorkbenchAction } from '../actions/workbenchActions';
import { useQueryActivityStore } from '../palette/commandHandlers';
import { useConnectionStore } from '../state/connectionStore';
import { useLayoutStore } from '../state/layoutStore';
import { THEMES, useThemeStore } from '../state/themeStore';
import { UpdateBadge } from '../update/components/UpdateBadge';
import { Icon } from './icons';
import { IconButton } from './IconButton';
import { useCloseOnOutsidePress } from './useCloseOnOutsidePress';
import './titleBar.css';

export interface ProjectChoice {
  connectionId: string;
  projectName: string;
}

/** "{connection} - {project}", or the project alone when its connection is gone. */
export function projectChoiceLabel(
  choice: ProjectChoice,
  connections: readonly { id: string; name: string }[],
): string {
  const connection = connections.find((c) => c.id === choice.connectionId);
  return connection ? `${connection.name} - ${choice.projectName}` : choice.projectName;
}

interface Ripple {
  key: number;
  x: number;
  y: number;
}

function RunButton({ label, onRun }: { label: string; onRun: () => void }) {
  const [glow, setGlow] = useState<{ x: number; y: number } | null>(null);
  const [ripples, setRipples] = useState<Ripple[]>([]);
  const point = (e: MouseEvent<HTMLButtonElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  return (
    <button
      type="button"
      className="wb-run-button"
      title={label}
      data-testid="titlebar-run-query"
      onMouseMove={(e) => setGlow(point(e))}
      onMouseLeave={() => setGlow(null)}
      onClick={(e) => {
        const ripple = { key: Date.now() + Math.random(), ...point(e) };
        setRipples((r) => [...r, ripple]);
        setTimeout(() => setRipples((r) => r.filter((x) => x.key !== ripple.key)), 600);
        onRun();
      }}
    >
      {glow && <span className="wb-run-glow" style={{ left: glow.x, top: glow.y }} />}
      {ripples.map((r) => (
        <span key={r.key} className="wb-run-ripple" style={{ left: r.x, top: r.y }} />
      ))}
      <Icon name="play" size={12} />
      <span>{label}</span>
    </button>
  );
}

function ThemeMenu() {
  const { t } = useTranslation('titleBar');
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useCloseOnOutsidePress(open, box, setOpen);

  return (
    <div className="wb-theme-menu-anchor" ref={box}>
      <button
        type="button"
        className="wb-icon-button"
        title={t('toggleTheme')}
        aria-label={t('toggleTheme')}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="titlebar-theme-selector"
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="theme" />
      </button>
      {open && (
        <div className="wb-theme-menu" role="menu" aria-label={t('toggleTheme')}>
          <div className="wb-theme-menu-title">{t('toggleTheme')}</div>
          {THEMES.map((item) => {
            const checked = item.id === theme;
            return (
              <button
                key={item.id}
                type="button"
                role="menuitemradio"
                aria-checked={checked}
                data-state={checked ? 'checked' : 'unchecked'}
                data-testid={`titlebar-theme-${item.id}`}
                className="wb-theme-item"
                onClick={() => {
                  setTheme(item.id);
                  setOpen(false);
                }}
              >
                <span className="wb-theme-swatches">
                  {item.swatches.map((colour) => (
                    <span key={colour} style={{ background: colour }} />
                  ))}
                </span>
                <span className="wb-theme-text">
                  <span className="wb-theme-label">{t(item.labelKey.slice('titleBar.'.length))}</span>
                  <span className="wb-theme-desc">{t(item.descriptionKey.slice('titleBar.'.length))}</span>
                </span>
                <span className="wb-theme-check">{checked && <Icon name="check" size={14} />}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function ProjectSelector() {
  const { t } = useTranslation('titleBar');
  const connections = useConnectionStore((s) => s.connections);
  const context = useConnectionStore((s) => s.currentContext);
  const setContext = useConnectionStore((s) => s.setCurrentContext);
  const [open, setOpen] = useState(false);
  const choices: ProjectChoice[] = connections
    .filter((c) => c.connected)
    .map((c) => ({ connectionId: c.id, projectName: c.project }));
  if (!context || choices.length === 0) return null;
  return (
    <div
      className="wb-project-selector"
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      data-testid="titlebar-project-selector"
    >
      <button type="button" className="wb-project-button" onClick={() => setOpen((o) => !o)}>
        <Icon name="catalog" size={13} />
        <span>{context.projectName || t('selectProject')}</span>
      </button>
      {open && (
        <div className="wb-project-list" role="listbox">
          {choices.map((choice) => {
            const selected =
              choice.connectionId === context.connectionId && choice.projectName === context.projectName;
            return (
              <button
                key={`${choice.connectionId}/${choice.projectName}`}
                type="button"
                role="option"
                aria-selected={selected}
                className={selected ? 'selected' : ''}
                onClick={() => {
                  setContext({ connectionId: choice.connectionId, projectName: choice.projectName });
                  setOpen(false);
                }}
              >
                {projectChoiceLabel(choice, connections)}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

/** The bar across the top: product, connection and project, modes, file and run controls, settings. */
export function TitleBar({ connectionName }: { connectionName: string | null }) {
  const { t } = useTranslation(['titleBar', 'common']);
  const mode = useLayoutStore((s) => s.interactionMode);
  const setMode = useLayoutStore((s) => s.setInteractionMode);
  const aiOpen = useLayoutStore((s) => s.aiPanelOpen);
  const running = useQueryActivityStore((s) => s.latestRunning);
  // The platform can announce a language change; the toggle's text reads the catalogue again then.
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    window.addEventListener('languagechange', refresh);
    return () => window.removeEventListener('languagechange', refresh);
  }, []);
  const chinese = currentLocale() === 'zh-CN';
  const newFileTip = `${t('common:newFile')} ⌥N`;
  const saveTip = `${t('common:save')} ⌥S`;
  const formatTip = `${t('common:format')} ⇧⌥F`;

  return (
    <header className="wb-titlebar" data-testid="title-bar">
      <div className="wb-brand">
        <Icon name="logo" size={20} />
        <span>Korvane</span>
      </div>
      <div className="wb-titlebar-conn" data-testid="titlebar-connection">
        <span className={`conn-dot ${connectionName ? 'connected' : 'disconnected'}`} />
        <span className="wb-titlebar-conn-name">{connectionName ?? t('titleBar:notConnected')}</span>
      </div>
      <ProjectSelector />
      <div className="wb-mode-switch" role="group">
        {(['studio', 'quest'] as const).map((m) => (
          <button
            key={m}
            type="button"
            className={mode === m ? 'active' : ''}
            data-testid={`titlebar-mode-${m}`}
            aria-pressed={mode === m}
            onClick={() => setMode(m)}
          >
            {m === 'studio' ? 'Studio' : 'Quest'}
          </button>
        ))}
      </div>
      <div className="wb-titlebar-actions">
        {mode === 'studio' && (
          <>
            <IconButton
              icon="plus"
              label={newFileTip}
              testId={`titlebar-button-${newFileTip}`}
              onClick={() => runWorkbenchAction('new-file')}
            />
            <IconButton
              icon="save"
              label={saveTip}
              testId={`titlebar-button-${saveTip}`}
              onClick={() => runWorkbenchAction('save')}
            />
            <IconButton
              icon="format"
              label={formatTip}
              testId={`titlebar-button-${formatTip}`}
              onClick={() => runWorkbenchAction('format')}
            />
            {running ? (
              <button
                type="button"
                className="wb-stop-button"
                title={t('common:stop')}
                data-testid="titlebar-run-stop"
                onClick={() => runWorkbenchAction('stop')}
              >
                <Icon name="stop" size={12} />
                <span>{t('common:stop')}</span>
              </button>
            ) : (
              <RunButton label={t('common:run')} onRun={() => runWorkbenchAction('execute')} />
            )}
            <span className="wb-titlebar-divider" />
          </>
        )}
        <button
          type="button"
          className="wb-icon-button wb-locale-toggle"
          title={chinese ? t('titleBar:switchToEnglish') : t('titleBar:switchToChinese')}
          data-testid="titlebar-locale-toggle"
          onClick={() => void toggleLocale()}
        >
          {t('titleBar:localeBadge')}
        </button>
        <ThemeMenu />
        {mode === 'studio' && (
          <button
            type="button"
            className={`wb-icon-button wb-ai-toggle ${aiOpen ? '' : 'off'}`}
            title={aiOpen ? t('titleBar:closeAI') : t('titleBar:openAI')}
            data-testid="titlebar-toggle-ai"
            onClick={() => runWorkbenchAction('toggle-ai')}
          >
            <Icon name="sparkle" />
          </button>
        )}
        <span className="wb-update-slot" data-testid="titlebar-update-slot">
          <UpdateBadge />
        </span>
        <IconButton
          icon="settings"
          label={t('common:settings')}
          testId="titlebar-settings"
          onClick={() => runWorkbenchAction('settings')}
        />
        <button
          type="button"
          className="wb-icon-button wb-palette-button"
          data-testid="titlebar-command-palette"
          title={t('titleBar:commandPalette')}
          onClick={() => runWorkbenchAction('toggle-command-palette')}
        >
          <Icon name="command" size={13} />K
        </button>
      </div>
    </header>
  );
}
