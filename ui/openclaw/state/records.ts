/** The status records of the external agent tool's settings page, and how answers are read. */

export const CHECK_STATES = [
  'unknown',
  'ready',
  'healthy',
  'missing',
  'installed',
  'enabled',
  'misconfigured',
  'unreachable',
  'error',
  'unsupported',
] as const;
export type CheckState = (typeof CHECK_STATES)[number];

export interface Check {
  state: CheckState;
  detail: string;
  /** Epoch ms; 0 = never. */
  checkedAt: number;
}

export interface CliInstallGuides {
  brew: string;
  npm: string;
}

export interface InstallationStatus {
  supported: boolean;
  workflowSupported: boolean;
  platform: 'macos' | 'windows' | 'unknown';
  cli: Check;
  plugin: Check;
  configuredBaseUrl: string | null;
  expectedBaseUrl: string;
  pluginPackage: string;
  pluginId: string;
  pluginArchive: string | null;
  installCommand: string;
  reinstallCommand: string;
  configureCommand: string;
  manualPluginInstallCommand: string;
  cliInstallGuides: CliInstallGuides;
}

export interface ConnectionStatus {
  supported: boolean;
  gateway: Check;
  connection: Check;
}

export const DEFAULT_DETAIL = 'Not checked yet.';
export const DEFAULT_EXPECTED_BASE_URL = 'http://127.0.0.1:8899';
const PACKAGE = '@korvane/openclaw-dravik';
const PLUGIN_ID = 'dravik';
const INSTALL_COMMAND = `openclaw plugins install ${PACKAGE} --pin`;

export function defaultCheck(): Check {
  return { state: 'unknown', detail: DEFAULT_DETAIL, checkedAt: 0 };
}

export function defaultInstallation(): InstallationStatus {
  return {
    supported: false,
    workflowSupported: false,
    platform: 'unknown',
    cli: defaultCheck(),
    plugin: defaultCheck(),
    configuredBaseUrl: null,
    expectedBaseUrl: DEFAULT_EXPECTED_BASE_URL,
    pluginPackage: PACKAGE,
    pluginId: PLUGIN_ID,
    pluginArchive: null,
    installCommand: INSTALL_COMMAND,
    reinstallCommand: INSTALL_COMMAND,
    configureCommand: `openclaw config set plugins.entries.${PLUGIN_ID}.config.baseUrl ${DEFAULT_EXPECTED_BASE_URL}`,
    manualPluginInstallCommand: INSTALL_COMMAND,
    cliInstallGuides: { brew: 'brew install --cask openclaw', npm: 'npm install -g openclaw@latest' },
  };
}

export function defaultConnection(): ConnectionStatus {
  return { supported: false, gateway: defaultCheck(), connection: defaultCheck() };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function str(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function nullableStr(value: unknown, fallback: string | null): string | null {
  if (value === null) return null;
  return typeof value === 'string' ? value : fallback;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

/** A check laid over the default: unknown states, blank details and odd times keep the default. */
export function readCheck(value: unknown, fallback: Check = defaultCheck()): Check {
  if (!isObject(value)) return fallback;
  const state = CHECK_STATES.find((s) => s === value.state) ?? fallback.state;
  const detail =
    typeof value.detail === 'string' && value.detail.trim() !== '' ? value.detail : fallback.detail;
  const checkedAt =
    typeof value.checkedAt === 'number' && Number.isFinite(value.checkedAt) && value.checkedAt >= 0
      ? value.checkedAt
      : fallback.checkedAt;
  return { state, detail, checkedAt };
}

/** An installation record laid over the defaults field by field; wrong types keep the default. */
export function readInstallation(value: unknown): InstallationStatus {
  const d = defaultInstallation();
  if (!isObject(value)) return d;
  const guides = isObject(value.cliInstallGuides) ? value.cliInstallGuides : {};
  const platform = value.platform === 'macos' || value.platform === 'windows' ? value.platform : d.platform;
  const installCommand = str(value.installCommand, d.installCommand);
  return {
    supported: bool(value.supported, d.supported),
    workflowSupported: bool(value.workflowSupported, d.workflowSupported),
    platform: value.platform === 'unknown' ? 'unknown' : platform,
    cli: readCheck(value.cli),
    plugin: readCheck(value.plugin),
    configuredBaseUrl: nullableStr(value.configuredBaseUrl, d.configuredBaseUrl),
    expectedBaseUrl: str(value.expectedBaseUrl, d.expectedBaseUrl),
    pluginPackage: str(value.pluginPackage, d.pluginPackage),
    pluginId: str(value.pluginId, d.pluginId),
    pluginArchive: nullableStr(value.pluginArchive, d.pluginArchive),
    installCommand,
    reinstallCommand: str(value.reinstallCommand, installCommand),
    configureCommand: str(value.configureCommand, d.configureCommand),
    manualPluginInstallCommand: str(value.manualPluginInstallCommand, installCommand),
    cliInstallGuides: {
      brew: str(guides.brew, d.cliInstallGuides.brew),
      npm: str(guides.npm, d.cliInstallGuides.npm),
    },
  };
}

export function readConnection(value: unknown): ConnectionStatus {
  const d = defaultConnection();
  if (!isObject(value)) return d;
  return {
    supported: bool(value.supported, d.supported),
    gateway: readCheck(value.gateway),
    connection: readCheck(value.connection),
  };
}

/** The same origin written with the loopback host name (127.0.0.1 → localhost). */
export function alternateBaseUrl(expected: string): string {
  return expected.replace('://127.0.0.1', '://localhost');
}

/** What the quick-action sentence and dot show, from the command line's check. */
export function cliReadiness(cli: Check): 'unknown' | 'ready' | 'missing' {
  if (cli.checkedAt === 0) return 'unknown';
  return cli.state === 'healthy' ? 'ready' : 'missing';
}

export type BadgeTone = 'accent' | 'success' | 'warning' | 'danger' | 'neutral';

export function badgeTone(state: CheckState): BadgeTone {
  switch (state) {
    case 'ready':
      return 'accent';
    case 'healthy':
    case 'enabled':
      return 'success';
    case 'installed':
      return 'warning';
    case 'missing':
    case 'misconfigured':
    case 'unreachable':
    case 'error':
      return 'danger';
    default:
      return 'neutral';
  }
}
