import { useEffect, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { addToast } from '../../workbench/state/toastStore';
import { summariseDetail, type Translate } from '../state/detailSummary';
import { useOpenClawSettingsStore, type OpenClawAction } from '../state/openclawSettingsStore';
import { alternateBaseUrl, badgeTone, cliReadiness, type Check } from '../state/records';
import './openclaw.css';

function Spinner({ shown }: { shown: boolean }) {
  return shown ? <span className="wb-spinner oc-spin" aria-hidden="true" /> : null;
}

function Section({
  testId,
  title,
  description,
  children,
}: {
  testId: string;
  title: string;
  description?: string;
  children?: ReactNode;
}) {
  return (
    <section className="oc-section" data-testid={testId}>
      <h3>{title}</h3>
      {description && <p className="wb-settings-desc">{description}</p>}
      {children}
    </section>
  );
}

function CheckCard({
  testId,
  title,
  check,
  checking,
  extra,
}: {
  testId: string;
  title: string;
  check: Check;
  checking: boolean;
  extra?: string;
}) {
  const { t } = useTranslation('openclaw');
  const translate: Translate = (key, options) => t(key, options);
  const summary = summariseDetail(check.detail, translate);
  const pending = check.checkedAt === 0 && checking;
  return (
    <div className="oc-card" data-testid={testId} data-state={check.state}>
      <div className="oc-card-head">
        <span className="oc-card-title">{title}</span>
        <span className={`oc-badge ${badgeTone(check.state)}`} data-testid={`${testId}-state`}>
          {pending ? t('checking') : t(`state.${check.state}`)}
        </span>
      </div>
      <div className="oc-card-line">
        {t('lastChecked')}
        {check.checkedAt > 0 ? new Date(check.checkedAt).toLocaleString() : t('neverChecked')}
      </div>
      <div className="oc-card-label">{t('result')}</div>
      {summary.kind === 'text' ? (
        <div className="oc-card-detail" data-testid={`${testId}-detail`}>
          {summary.text}
        </div>
      ) : (
        <div className="oc-card-detail" data-testid={`${testId}-detail`}>
          <div>{summary.kind === 'gateway' ? t('gatewaySnapshot') : t('diagnosis')}</div>
          <dl className="oc-highlights">
            {summary.highlights.map((h) => (
              <div key={h.label} className="oc-highlight">
                <dt>{h.label}</dt>
                <dd>{h.value}</dd>
              </div>
            ))}
          </dl>
          <details>
            <summary>{t('rawData')}</summary>
            <pre className="oc-raw">{summary.raw}</pre>
          </details>
        </div>
      )}
      {extra && (
        <>
          <div className="oc-card-label">{t('extra')}</div>
          <div className="oc-card-line" data-testid={`${testId}-extra`}>
            {extra}
          </div>
        </>
      )}
    </div>
  );
}

function CommandBox({
  label,
  command,
  copiedKey,
  testId,
}: {
  label: string;
  command: string;
  copiedKey: string;
  testId?: string;
}) {
  const { t } = useTranslation('openclaw');
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(command);
      addToast(t(copiedKey), 'success');
    } catch {
      addToast(t('copyFailed'), 'error');
    }
  };
  return (
    <div className="oc-command">
      <div className="oc-command-head">
        <span>{label}</span>
        <button type="button" className="wb-button" onClick={() => void copy()} data-testid={testId}>
          {t('copy')}
        </button>
      </div>
      <pre className="oc-command-text">{command}</pre>
    </div>
  );
}

export function OpenClawSettingsPage() {
  const { t } = useTranslation('openclaw');
  const installation = useOpenClawSettingsStore((s) => s.installation);
  const connection = useOpenClawSettingsStore((s) => s.connection);
  const hasResults = useOpenClawSettingsStore((s) => s.hasResults);
  const busy = useOpenClawSettingsStore((s) => s.busy);
  const bootstrapping = useOpenClawSettingsStore((s) => s.bootstrapping);
  const outcome = useOpenClawSettingsStore((s) => s.outcome);
  const refresh = useOpenClawSettingsStore((s) => s.refresh);
  const install = useOpenClawSettingsStore((s) => s.install);
  const uninstall = useOpenClawSettingsStore((s) => s.uninstall);

  useEffect(() => {
    useOpenClawSettingsStore.getState().loadCached();
    void useOpenClawSettingsStore.getState().refresh(true);
  }, []);

  const checking = busy === 'refresh';
  const initialLoading = checking && bootstrapping && !hasResults;
  const readiness = cliReadiness(installation.cli);
  const cliChecked = installation.cli.checkedAt > 0;
  const cliBlocked = cliChecked && installation.cli.state !== 'healthy';
  const pluginPresent = ['installed', 'enabled', 'misconfigured'].includes(installation.plugin.state);
  const runs = (action: OpenClawAction) => busy === action;
  const expected = installation.expectedBaseUrl;
  const pluginId = installation.pluginId;
  const hasArchive = installation.pluginArchive !== null;

  return (
    <div className="oc-settings" data-testid="openclaw-settings">
      <h2>{t('heading')}</h2>
      {outcome && (
        <div
          className={`oc-outcome ${outcome.kind}`}
          data-testid="openclaw-action-result"
          data-kind={outcome.kind}
        >
          {outcome.kind === 'error' && outcome.message ? outcome.message : t(outcome.key)}
        </div>
      )}
      {checking && !initialLoading && (
        <div className="oc-banner" data-testid="openclaw-checking-banner">
          <Spinner shown />
          {t('checkingBanner')}
        </div>
      )}

      <Section testId="openclaw-section-intro" title={t('introTitle')} description={t('introBody')} />

      {initialLoading ? (
        <div className="oc-initial" data-testid="openclaw-initial-loading">
          <Spinner shown />
          <strong>{t('initialTitle')}</strong>
          <p className="wb-settings-desc">{t('initialBody')}</p>
        </div>
      ) : (
        <>
          <Section testId="openclaw-section-actions" title={t('actionsTitle')} description={t('actionsDesc')}>
            <div className="oc-readiness" data-testid="openclaw-cli-readiness" data-state={readiness}>
              <span className={`oc-dot ${readiness}`} aria-hidden="true" />
              <span>{t(`readiness.${readiness}`)}</span>
            </div>
            {cliBlocked && (
              <div className="oc-prereq" data-testid="openclaw-cli-prereq">
                {t('prereq')}
              </div>
            )}
            <div className="oc-actions">
              <button
                type="button"
                className="wb-button"
                disabled={busy !== null}
                onClick={() => void refresh(false)}
                data-testid="openclaw-refresh-checks"
              >
                <Spinner shown={runs('refresh')} />
                {t('refresh')}
              </button>
              <button
                type="button"
                className="wb-button wb-button-primary"
                disabled={busy !== null || cliBlocked}
                onClick={() => void install(false)}
                data-testid="openclaw-install-plugin"
              >
                <Spinner shown={runs('install')} />
                {t('install')}
              </button>
              {pluginPresent && (
                <button
                  type="button"
                  className="wb-button"
                  disabled={busy !== null || cliBlocked}
                  onClick={() => void install(true)}
                  data-testid="openclaw-reinstall-plugin"
                >
                  <Spinner shown={runs('reinstall')} />
                  {t('reinstall')}
                </button>
              )}
              <button
                type="button"
                className="wb-button oc-danger"
                disabled={busy !== null || cliBlocked}
                onClick={() => void uninstall()}
                data-testid="openclaw-uninstall-plugin"
              >
                <Spinner shown={runs('uninstall')} />
                {t('uninstall')}
              </button>
            </div>
          </Section>

          <Section testId="openclaw-section-status" title={t('statusTitle')} description={t('statusDesc')}>
            <div className="oc-cards">
              <CheckCard
                testId="openclaw-status-cli"
                title={t('cardCli')}
                check={installation.cli}
                checking={checking}
              />
              <CheckCard
                testId="openclaw-status-plugin"
                title={t('cardPlugin')}
                check={installation.plugin}
                checking={checking}
                extra={
                  installation.configuredBaseUrl
                    ? t('currentBaseUrl', { url: installation.configuredBaseUrl })
                    : t('expectedBaseUrl', { url: expected })
                }
              />
              <CheckCard
                testId="openclaw-status-gateway"
                title={t('cardGateway')}
                check={connection.gateway}
                checking={checking}
              />
              <CheckCard
                testId="openclaw-status-connection"
                title={t('cardConnection')}
                check={connection.connection}
                checking={checking}
                extra={t('allowedBaseUrl', { expected, alternate: alternateBaseUrl(expected) })}
              />
            </div>
          </Section>
        </>
      )}

      <Section testId="openclaw-section-manual" title={t('manualTitle')} description={t('manualDesc')}>
        <ol className="oc-steps">
          <li data-testid="openclaw-manual-step-cli">
            <strong>{t('stepCli')}</strong>
            <CommandBox
              label={t('brewGuide')}
              command={installation.cliInstallGuides.brew}
              copiedKey="brewCopied"
              testId="openclaw-copy-brew-command"
            />
            <CommandBox
              label={t('npmGuide')}
              command={installation.cliInstallGuides.npm}
              copiedKey="npmCopied"
              testId="openclaw-copy-npm-command"
            />
          </li>
          <li data-testid="openclaw-manual-step-plugin">
            <strong>{t('stepPlugin')}</strong>
            <p className="wb-settings-desc">{hasArchive ? t('archiveDesc') : t('noArchiveDesc')}</p>
            <CommandBox
              label={hasArchive ? t('archiveLabel') : t('byNameLabel')}
              command={hasArchive ? installation.manualPluginInstallCommand : installation.installCommand}
              copiedKey="pluginCopied"
              testId="openclaw-copy-plugin-command"
            />
          </li>
          <li data-testid="openclaw-manual-step-configure">
            <strong>{t('stepConfigure')}</strong>
            <p className="wb-settings-desc">{t('configureDesc')}</p>
            <CommandBox
              label={t('configureLabel')}
              command={[
                `openclaw plugins enable ${pluginId}`,
                `openclaw config set plugins.entries.${pluginId}.enabled true`,
                installation.configureCommand,
              ].join('\n')}
              copiedKey="configureCopied"
              testId="openclaw-copy-configure-command"
            />
          </li>
        </ol>
      </Section>
    </div>
  );
}
