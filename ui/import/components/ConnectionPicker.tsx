import { useTranslation } from 'react-i18next';
import { useConnectionStore } from '../../workbench/state/connectionStore';

export interface ConnectionPickerProps {
  connectionId: string;
  project: string;
  disabled?: boolean;
  onChange: (connectionId: string, project: string) => void;
  selectTestId: string;
  projectTestId: string;
}

/** The connected connections to import into, and the project the chosen one decides. */
export function ConnectionPicker({
  connectionId,
  project,
  disabled,
  onChange,
  selectTestId,
  projectTestId,
}: ConnectionPickerProps) {
  const { t } = useTranslation();
  const connections = useConnectionStore((s) => s.connections);
  const current = useConnectionStore((s) => s.currentContext?.connectionId ?? null);
  const connected = connections.filter((c) => c.connected);
  return (
    <div className="imp-card">
      <h3 className="imp-card-title">{t('importWizard:targetCard')}</h3>
      <label className="imp-field">
        <span>{t('importWizard:connectionLabel')}</span>
        <select
          data-testid={selectTestId}
          value={connectionId}
          disabled={disabled}
          onChange={(e) => {
            const chosen = connected.find((c) => c.id === e.target.value);
            onChange(e.target.value, chosen?.project ?? '');
          }}
        >
          <option value="">{t('importWizard:connectionPlaceholder')}</option>
          {connected.map((c) => (
            <option key={c.id} value={c.id}>
              {`${c.name} (${c.project})${c.id === current ? t('importWizard:currentSuffix') : ''}`}
            </option>
          ))}
        </select>
      </label>
      {connected.length === 0 && <p className="imp-hint">{t('importWizard:noConnections')}</p>}
      <label className="imp-field">
        <span>{t('importWizard:projectLabel')}</span>
        <input
          data-testid={projectTestId}
          value={project}
          readOnly
          placeholder={t('importWizard:projectPlaceholder')}
        />
      </label>
      <p className="imp-hint">{t('importWizard:projectHint')}</p>
    </div>
  );
}

/** The connection and project a form starts with: the current context's, once it exists. */
export function useInitialTarget(): { connectionId: string; project: string } {
  const context = useConnectionStore((s) => s.currentContext);
  return { connectionId: context?.connectionId ?? '', project: context?.projectName ?? '' };
}
