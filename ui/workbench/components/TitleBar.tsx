import { useTranslation } from 'react-i18next';
import { useLayoutStore } from '../state/layoutStore';
import { Icon } from './icons';

export interface TitleBarProps {
  connectionName: string | null;
}

/** The title bar area: product, connection, mode switch and the workbench-wide buttons. */
export function TitleBar({ connectionName }: TitleBarProps) {
  const { t } = useTranslation(['titleBar', 'common']);
  const mode = useLayoutStore((s) => s.interactionMode);
  const setMode = useLayoutStore((s) => s.setInteractionMode);
  const aiOpen = useLayoutStore((s) => s.aiPanelOpen);
  const toggleAi = useLayoutStore((s) => s.toggleAiPanel);
  const openNewFile = useLayoutStore((s) => s.setNewFileDialogOpen);
  const togglePalette = useLayoutStore((s) => s.toggleCommandPalette);
  const newFileTip = `${t('common:newFile')} ⌥N`;

  return (
    <header className="wb-titlebar" data-testid="title-bar">
      <div className="wb-brand">
        <Icon name="logo" size={20} />
        <span>Korvane</span>
      </div>
      <div className="wb-titlebar-conn">
        <span className={`conn-dot ${connectionName ? 'connected' : 'disconnected'}`} />
        <span>{connectionName ?? t('titleBar:notConnected')}</span>
      </div>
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
          <button
            type="button"
            className="wb-icon-button"
            title={newFileTip}
            data-testid={`titlebar-button-${newFileTip}`}
            onClick={() => openNewFile(true)}
          >
            <Icon name="plus" />
          </button>
        )}
        {mode === 'studio' && (
          <button
            type="button"
            className={`wb-icon-button wb-ai-toggle ${aiOpen ? '' : 'off'}`}
            title={aiOpen ? t('titleBar:closeAI') : t('titleBar:openAI')}
            data-testid="titlebar-toggle-ai"
            onClick={toggleAi}
          >
            <Icon name="sparkle" />
          </button>
        )}
        <button
          type="button"
          className="wb-icon-button"
          data-testid="titlebar-command-palette"
          title={t('titleBar:commandPalette')}
          onClick={togglePalette}
        >
          <Icon name="command" size={14} />K
        </button>
      </div>
    </header>
  );
}
