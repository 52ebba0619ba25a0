import { useEffect, useRef, useState } from 'react';
import { createApiClient } from '../../api/client';
import { translate } from '../../i18n';
import { useCloseOnOutsidePress } from '../components/useCloseOnOutsidePress';
import { useEscape } from '../components/useEscape';
import { useConnectionStore } from '../state/connectionStore';
import { REGIONS, regionByEndpoint, regionLabel } from '../regions';
import './connections.css';
import { useT } from '../../i18n';

export interface ConnectionDialogProps {
  open: boolean;
  onClose: () => void;
}

interface Banner {
  success: boolean;
  message: string;
}

const INITIAL_ENDPOINT = REGIONS[0]!.endpoint;
const CLOSE_AFTER_SAVE_MS = 600;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : '';
}

function Spinner() {
  return <span className="conn-spinner" aria-hidden="true" />;
}

/** The dialog that tests and saves a new warehouse connection. Its texts are fixed Chinese texts. */
export function ConnectionDialog({ open, onClose }: ConnectionDialogProps) {
  if (!open) return null;
  // A fresh form on every opening.
  return <ConnectionForm onClose={onClose} />;
}

function ConnectionForm({ onClose }: { onClose: () => void }) {
  const tr = useT();
  const testConnection = useConnectionStore((s) => s.testConnection);
  const loadSavedConnections = useConnectionStore((s) => s.loadSavedConnections);
  const [name, setName] = useState('');
  const [endpoint, setEndpoint] = useState(INITIAL_ENDPOINT);
  const [custom, setCustom] = useState(false);
  const [project, setProject] = useState('');
  const [accessKeyId, setAccessKeyId] = useState('');
  const [accessKeySecret, setAccessKeySecret] = useState('');
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [banner, setBanner] = useState<Banner | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const selectorRef = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useCloseOnOutsidePress(listOpen, selectorRef, setListOpen);

  // Escape does nothing while a save is under way.
  useEscape(!saving, onClose);

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    },
    [],
  );

  const fields = {
    endpoint: endpoint.trim(),
    project: project.trim(),
    accessKeyId: accessKeyId.trim(),
    accessKeySecret,
  };
  const keysGiven = fields.project !== '' && fields.accessKeyId !== '' && accessKeySecret.trim() !== '';
  const current = custom ? undefined : regionByEndpoint(endpoint);
  const selectedLabel = regionLabel(current);

  const runTest = async () => {
    setTesting(true);
    setBanner(null);
    try {
      setBanner(
        await testConnection(fields.endpoint, fields.project, fields.accessKeyId, fields.accessKeySecret),
      );
    } catch (error) {
      setBanner({ success: false, message: errorText(error) || tr('connectionForm.testFailed') });
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    setSaving(true);
    setBanner(null);
    try {
      const created = await createApiClient().createConnection(name.trim(), fields);
      await loadSavedConnections();
      // A regional connection is kept but cannot be reached from here: say so, not "connected".
      setBanner(
        created.connected
          ? { success: true, message: tr('connectionForm.connectedTo', { name: created.name }) }
          : { success: true, message: translate('footprint.savedDisconnected', { name: created.name }) },
      );
      // Closing follows shortly, so the banner is seen; a second save would add a twin.
      setSaved(true);
      closeTimer.current = setTimeout(onClose, CLOSE_AFTER_SAVE_MS);
    } catch (error) {
      setBanner({ success: false, message: errorText(error) || tr('connectionForm.saveFailed') });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div
      className="wb-backdrop"
      data-testid="connection-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && !saving && onClose()}
    >
      <div
        className="wb-dialog conn-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="connection-dialog-title"
        data-testid="connection-dialog"
      >
        <div className="wb-dialog-header">
          <h2 id="connection-dialog-title">{tr('connectionForm.title')}</h2>
          <button
            type="button"
            className="wb-icon-button"
            title={tr('connectionForm.close')}
            aria-label={tr('connectionForm.close')}
            data-testid="connection-close"
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="wb-dialog-body">
          <p className="conn-info">{tr('connectionForm.info')}</p>
          <div className="wb-field">
            <label htmlFor="connection-name">
              {tr('connectionForm.name')} <span className="conn-required">*</span>
            </label>
            <input
              id="connection-name"
              data-testid="connection-name-input"
              placeholder={tr('connectionForm.namePlaceholder')}
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
            />
          </div>
          <div className="wb-field">
            <span>{tr('connectionForm.region')}</span>
            <div className="conn-region" ref={selectorRef}>
              <button
                type="button"
                className="conn-region-button"
                aria-haspopup="listbox"
                aria-expanded={listOpen}
                data-testid="connection-region-selector"
                onClick={() => setListOpen((o) => !o)}
              >
                <span>{selectedLabel}</span>
                <span className="conn-caret" aria-hidden="true">
                  ▾
                </span>
              </button>
              {listOpen && (
                <ul className="conn-region-list" role="listbox" data-testid="connection-region-list">
                  {REGIONS.map((region) => {
                    const selected = region.isCustom ? custom || !current : current === region;
                    return (
                      <li
                        key={region.endpoint}
                        role="option"
                        aria-selected={selected}
                        className={selected ? 'selected' : ''}
                        data-testid={`connection-region-option-${region.isCustom ? 'custom' : region.regionCode}`}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          if (region.isCustom) {
                            setEndpoint('');
                            setCustom(true);
                          } else {
                            setEndpoint(region.endpoint);
                            setCustom(false);
                          }
                          setListOpen(false);
                        }}
                      >
                        <span>{regionLabel(region)}</span>
                        {region.isCustom && (
                          <span className="conn-muted"> ({tr('connectionForm.customUrl')})</span>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
            {(custom || !current) && (
              <input
                data-testid="connection-endpoint-input"
                placeholder={tr('connectionForm.endpointPlaceholder')}
                value={endpoint}
                onChange={(e) => {
                  setEndpoint(e.target.value);
                  setCustom(true);
                }}
              />
            )}
          </div>
          <div className="wb-field">
            <label htmlFor="connection-project">
              {tr('connectionForm.project')} <span className="conn-required">*</span>
            </label>
            <input
              id="connection-project"
              data-testid="connection-project-input"
              placeholder={tr('connectionForm.projectPlaceholder')}
              value={project}
              onChange={(e) => setProject(e.target.value)}
            />
          </div>
          <div className="conn-keys">
            <div className="wb-field">
              <label htmlFor="connection-key-id">
                AccessKey ID <span className="conn-required">*</span>
              </label>
              <input
                id="connection-key-id"
                data-testid="connection-access-key-id-input"
                placeholder="AK7f3c..."
                autoComplete="off"
                spellCheck={false}
                value={accessKeyId}
                onChange={(e) => setAccessKeyId(e.target.value)}
              />
            </div>
            <div className="wb-field">
              <label htmlFor="connection-key-secret">
                AccessKey Secret <span className="conn-required">*</span>
              </label>
              <input
                id="connection-key-secret"
                type="password"
                data-testid="connection-access-key-secret-input"
                placeholder="••••••••"
                autoComplete="new-password"
                value={accessKeySecret}
                onChange={(e) => setAccessKeySecret(e.target.value)}
              />
            </div>
          </div>
          {banner && (
            <div
              className={`conn-banner ${banner.success ? 'success' : 'failure'}`}
              role={banner.success ? 'status' : 'alert'}
              data-testid="connection-result"
            >
              <span aria-hidden="true">{banner.success ? '✓' : '✕'}</span>
              <span>{banner.message}</span>
            </div>
          )}
        </div>
        <div className="wb-dialog-footer">
          <button
            type="button"
            className="wb-secondary-button conn-test-button"
            data-testid="connection-test-button"
            disabled={testing || !keysGiven}
            onClick={() => void runTest()}
          >
            {testing ? (
              <>
                <Spinner /> {tr('connectionForm.testing')}
              </>
            ) : (
              tr('connectionForm.test')
            )}
          </button>
          <span className="conn-footer-gap" />
          <button
            type="button"
            className="wb-secondary-button"
            data-testid="connection-cancel-button"
            disabled={saving}
            onClick={onClose}
          >
            {tr('connectionForm.cancel')}
          </button>
          <button
            type="button"
            className="wb-primary-button"
            data-testid="connection-save-button"
            disabled={saving || saved || !keysGiven || name.trim() === ''}
            onClick={() => void save()}
          >
            {saving ? tr('connectionForm.saving') : tr('connectionForm.saveAndConnect')}
          </button>
        </div>
      </div>
    </div>
  );
}
