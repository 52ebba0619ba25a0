import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  clampField,
  DEFAULT_ADVANCED,
  DEFAULT_API_URL,
  DEFAULT_MODEL,
  isComplete,
  NUMERIC_BOUNDS,
  readAdvancedConfig,
  readConnectionSettings,
  saveAdvancedConfig,
  saveConnectionSettings,
  showsDeepWarning,
  testConnection,
  type AiAdvancedConfig,
  type AiConnectionSettings,
  type NumericField,
  type ReasoningCapabilityMode,
  type ReasoningDepth,
  type ReasoningProfile,
  type TestOutcome,
} from '../api/aiSettings';
import './assistant.css';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? '');
}

/** "Saved" for two seconds after a save the server accepted; the server's words after one it refused. */
function useSaveState() {
  const [state, setState] = useState<
    { kind: 'idle' | 'saving' | 'saved' } | { kind: 'failed'; message: string }
  >({
    kind: 'idle',
  });
  useEffect(() => {
    if (state.kind !== 'saved') return;
    const timer = setTimeout(() => setState({ kind: 'idle' }), 2000);
    return () => clearTimeout(timer);
  }, [state]);
  return [state, setState] as const;
}

function Field({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <label className="orrin-settings-field">
      <span className="wb-settings-label">{label}</span>
      {children}
      {note && <span className="wb-settings-desc">{note}</span>}
    </label>
  );
}

export function AiSettingsPage() {
  const { t } = useTranslation('settings');
  const [form, setForm] = useState<AiConnectionSettings>({
    apiUrl: DEFAULT_API_URL,
    apiKey: '',
    model: DEFAULT_MODEL,
  });
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestOutcome | null>(null);
  const [save, setSave] = useSaveState();
  const edited = useRef(false);

  useEffect(() => {
    let live = true;
    void readConnectionSettings().then((stored) => {
      if (live && stored && !edited.current) setForm(stored);
    });
    return () => {
      live = false;
    };
  }, []);

  const change = (field: keyof AiConnectionSettings, value: string) => {
    edited.current = true;
    setForm((f) => ({ ...f, [field]: value }));
  };
  const filled = isComplete(form);

  const runTest = async () => {
    setTesting(true);
    setResult(null);
    try {
      setResult(await testConnection(form));
    } catch {
      setResult({ success: false, message: t('connectionFailed') });
    } finally {
      setTesting(false);
    }
  };

  const runSave = async () => {
    setSave({ kind: 'saving' });
    try {
      const saved = await saveConnectionSettings(form);
      setForm(saved);
      setSave({ kind: 'saved' });
    } catch (error) {
      setSave({ kind: 'failed', message: errorText(error) });
    }
  };

  return (
    <div data-testid="settings-section-ai" className="orrin-settings">
      <h2>{t('aiAssistantConfig')}</h2>
      <p className="wb-settings-desc">{t('aiConfigDesc')}</p>
      <Field label={t('apiUrl')}>
        <input
          type="text"
          value={form.apiUrl}
          onChange={(e) => change('apiUrl', e.target.value)}
          data-testid="settings-ai-api-url"
          spellCheck={false}
        />
      </Field>
      <Field label={t('apiKey')}>
        <input
          type="password"
          value={form.apiKey}
          placeholder="sk-..."
          autoComplete="off"
          onChange={(e) => change('apiKey', e.target.value)}
          data-testid="settings-ai-api-key"
        />
      </Field>
      <Field label={t('model')} note={t('modelDesc')}>
        <input
          type="text"
          value={form.model}
          onChange={(e) => change('model', e.target.value)}
          data-testid="settings-ai-model"
          spellCheck={false}
        />
      </Field>
      <div className="orrin-settings-actions">
        <button
          type="button"
          className="wb-button"
          disabled={!filled || testing}
          onClick={() => void runTest()}
          data-testid="settings-ai-test"
        >
          {testing ? t('testing') : t('testConnection')}
        </button>
        <button
          type="button"
          className="wb-button wb-button-primary"
          disabled={!filled || save.kind === 'saving'}
          onClick={() => void runSave()}
          data-testid="settings-ai-save"
        >
          {save.kind === 'saved' ? t('saved') : t('saveConfig')}
        </button>
      </div>
      {result && (
        <div
          className={`orrin-settings-result ${result.success ? 'ok' : 'failed'}`}
          data-testid="settings-ai-test-result"
        >
          {result.success ? '✓ ' : '✗ '}
          {result.message ?? (result.success ? t('connectionOk') : t('connectionFailed'))}
        </div>
      )}
      {save.kind === 'failed' && (
        <div className="orrin-settings-result failed" data-testid="settings-ai-save-error">
          ✗ {t('saveFailed', { message: save.message })}
        </div>
      )}
    </div>
  );
}

const NUMBER_FIELDS: readonly { field: NumericField; unit?: string }[] = [
  { field: 'contextLength', unit: 'K' },
  { field: 'maxSteps' },
  { field: 'temperature' },
  { field: 'stepTimeout', unit: 's' },
  { field: 'maxParallelTools' },
  { field: 'sessionHistorySize' },
];

const TEST_IDS: Partial<Record<NumericField, string>> = {
  contextLength: 'settings-advanced-context-length',
  maxSteps: 'settings-advanced-max-steps',
};

function shown(field: NumericField, value: number): string {
  return value.toFixed(NUMERIC_BOUNDS[field].decimals);
}

/**
 * A number input that lets the user type freely (an intermediate "1" on the way to "16" is not
 * pulled up to the minimum) and clamps when the field is left or Enter is pressed.
 */
function NumberInput({
  field,
  value,
  onCommit,
  testId,
  label,
}: {
  field: NumericField;
  value: number;
  onCommit: (v: number) => void;
  testId?: string | undefined;
  label: string;
}) {
  // The parent keys this input by its value, so a committed or restored value starts afresh.
  const [text, setText] = useState(shown(field, value));
  const b = NUMERIC_BOUNDS[field];
  const commit = () => {
    const next = clampField(field, text, value);
    setText(shown(field, next));
    if (next !== value) onCommit(next);
  };
  return (
    <input
      type="number"
      min={b.min}
      max={b.max}
      step={b.step}
      value={text}
      aria-label={label}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === 'Enter' && commit()}
      data-testid={testId ?? `settings-advanced-${field}`}
    />
  );
}

const PROFILE_OPTIONS: readonly [ReasoningProfile, string][] = [
  ['auto', 'reasoningProfileAuto'],
  ['fast', 'reasoningProfileFast'],
  ['balanced', 'reasoningProfileBalanced'],
  ['deep', 'reasoningProfileDeep'],
  ['fixed', 'reasoningProfileFixed'],
];
const DEPTH_OPTIONS: readonly [ReasoningDepth, string][] = [
  ['NONE', 'reasoningDepthNone'],
  ['LIGHT', 'reasoningDepthLight'],
  ['MEDIUM', 'reasoningDepthMedium'],
  ['DEEP', 'reasoningDepthDeep'],
];
const CAPABILITY_OPTIONS: readonly [ReasoningCapabilityMode, string][] = [
  ['auto', 'reasoningCapabilityAuto'],
  ['supported', 'reasoningCapabilitySupported'],
  ['unsupported', 'reasoningCapabilityUnsupported'],
];

export function AiAdvancedSettingsPage() {
  const { t } = useTranslation('settings');
  const [config, setConfig] = useState<AiAdvancedConfig>(DEFAULT_ADVANCED);
  const [save, setSave] = useSaveState();
  const edited = useRef(false);

  useEffect(() => {
    let live = true;
    void readAdvancedConfig().then((stored) => {
      if (live && !edited.current) setConfig(stored);
    });
    return () => {
      live = false;
    };
  }, []);

  const update = (patch: Partial<AiAdvancedConfig>) => {
    edited.current = true;
    setConfig((c) => ({ ...c, ...patch }));
  };

  const runSave = async () => {
    setSave({ kind: 'saving' });
    try {
      setConfig(await saveAdvancedConfig(config));
      setSave({ kind: 'saved' });
    } catch (error) {
      setSave({ kind: 'failed', message: errorText(error) });
    }
  };

  const depth = config.fixedReasoningDepth ?? 'MEDIUM';

  return (
    <div data-testid="settings-section-ai-advanced" className="orrin-settings">
      <h2>{t('aiAdvancedTitle')}</h2>
      <p className="wb-settings-desc">{t('aiAdvancedDesc')}</p>
      {NUMBER_FIELDS.map(({ field, unit }) => (
        <div className="wb-settings-row" key={field}>
          <div>
            <div className="wb-settings-label">{t(field)}</div>
            <div className="wb-settings-desc">{t(`${field}Desc`)}</div>
          </div>
          <div className="wb-settings-control orrin-number">
            <NumberInput
              key={config[field]}
              field={field}
              value={config[field]}
              label={t(field)}
              testId={TEST_IDS[field]}
              onCommit={(v) => update({ [field]: v } as Partial<AiAdvancedConfig>)}
            />
            {unit && <span className="orrin-unit">{unit}</span>}
          </div>
        </div>
      ))}
      <h3>{t('reasoningConfigTitle')}</h3>
      <div className="wb-settings-row">
        <div>
          <div className="wb-settings-label">{t('reasoningProfile')}</div>
          <div className="wb-settings-desc">{t('reasoningProfileDesc')}</div>
        </div>
        <div className="wb-settings-control">
          <select
            value={config.reasoningProfile}
            aria-label={t('reasoningProfile')}
            onChange={(e) => update({ reasoningProfile: e.target.value as ReasoningProfile })}
            data-testid="settings-reasoning-profile"
          >
            {PROFILE_OPTIONS.map(([v, key]) => (
              <option key={v} value={v}>
                {t(key)}
              </option>
            ))}
          </select>
        </div>
      </div>
      {config.reasoningProfile === 'fixed' && (
        <div className="wb-settings-row">
          <div>
            <div className="wb-settings-label">{t('fixedReasoningDepth')}</div>
            <div className="wb-settings-desc">{t('fixedReasoningDepthDesc')}</div>
          </div>
          <div className="wb-settings-control">
            <select
              value={depth}
              aria-label={t('fixedReasoningDepth')}
              onChange={(e) => update({ fixedReasoningDepth: e.target.value as ReasoningDepth })}
              data-testid="settings-fixed-reasoning-depth"
            >
              {DEPTH_OPTIONS.map(([v, key]) => (
                <option key={v} value={v}>
                  {t(key)}
                </option>
              ))}
            </select>
          </div>
        </div>
      )}
      <div className="wb-settings-row">
        <div>
          <div className="wb-settings-label">{t('reasoningCapabilityMode')}</div>
          <div className="wb-settings-desc">{t('reasoningCapabilityModeDesc')}</div>
        </div>
        <div className="wb-settings-control">
          <select
            value={config.reasoningCapabilityMode}
            aria-label={t('reasoningCapabilityMode')}
            onChange={(e) => update({ reasoningCapabilityMode: e.target.value as ReasoningCapabilityMode })}
            data-testid="settings-reasoning-capability"
          >
            {CAPABILITY_OPTIONS.map(([v, key]) => (
              <option key={v} value={v}>
                {t(key)}
              </option>
            ))}
          </select>
        </div>
      </div>
      {showsDeepWarning({ reasoningProfile: config.reasoningProfile, fixedReasoningDepth: depth }) && (
        <div className="orrin-settings-warning" data-testid="settings-reasoning-deep-warning">
          {t('reasoningDeepWarning')}
        </div>
      )}
      <div className="orrin-settings-actions">
        <button
          type="button"
          className="wb-button"
          onClick={() => update({ ...DEFAULT_ADVANCED, fixedReasoningDepth: undefined })}
          data-testid="settings-advanced-restore"
        >
          {t('restoreDefaults')}
        </button>
        <button
          type="button"
          className="wb-button wb-button-primary"
          disabled={save.kind === 'saving'}
          onClick={() => void runSave()}
          data-testid="settings-advanced-save"
        >
          {save.kind === 'saved' ? t('saved') : t('saveConfig')}
        </button>
      </div>
      {save.kind === 'failed' && (
        <div className="orrin-settings-result failed" data-testid="settings-advanced-save-error">
          ✗ {t('saveFailed', { message: save.message })}
        </div>
      )}
    </div>
  );
}
