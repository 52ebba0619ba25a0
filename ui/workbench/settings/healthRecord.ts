import { displayServerText } from '../../i18n/serverTexts';
import { apiBaseUrl } from '../../api/base';
import { translate } from '../../i18n';

export interface HealthCheck {
  available?: boolean;
  detail?: string;
  path?: string | null;
  writable?: boolean | null;
}

export interface HealthRecord {
  status: string;
  version: string | null;
  timestamp: number | null;
  db: HealthCheck | null;
  workspace: HealthCheck | null;
  connectionsReady: boolean | null;
}

export const UNKNOWN_HEALTH: HealthRecord = {
  status: 'unknown',
  version: null,
  timestamp: null,
  db: null,
  workspace: null,
  connectionsReady: null,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Keeps each field of a check only when it has its expected type. */
export function normaliseCheck(value: unknown): HealthCheck | null {
  if (!isRecord(value)) return null;
  const check: HealthCheck = {};
  if (typeof value.available === 'boolean') check.available = value.available;
  if (typeof value.detail === 'string') check.detail = value.detail;
  if (typeof value.path === 'string' || value.path === null) check.path = value.path;
  if (typeof value.writable === 'boolean' || value.writable === null) check.writable = value.writable;
  return check;
}

/** Reads a health answer, enveloped or bare, into the record the panel shows. */
export function normaliseHealth(answer: unknown): HealthRecord {
  const body = isRecord(answer) && 'success' in answer ? answer.data : answer;
  if (!isRecord(body)) return { ...UNKNOWN_HEALTH };
  return {
    status: typeof body.status === 'string' ? body.status : 'unknown',
    version: typeof body.version === 'string' ? body.version : null,
    timestamp: typeof body.timestamp === 'number' && Number.isFinite(body.timestamp) ? body.timestamp : null,
    db: normaliseCheck(body.db),
    workspace: normaliseCheck(body.workspace),
    connectionsReady: typeof body.connectionsReady === 'boolean' ? body.connectionsReady : null,
  };
}

export async function loadHealthRecord(): Promise<HealthRecord> {
  const response = await fetch(`${apiBaseUrl()}/api/v1/health`);
  if (!response.ok)
    throw new Error(`Failed to load Dravik health: ${response.status} ${response.statusText}`);
  return normaliseHealth(await response.json());
}

export interface HealthCard {
  label: string;
  value: string;
  note: string;
}

function availability(check: HealthCheck | null): string {
  if (check?.available === true) return translate('health.available');
  if (check?.available === false) return translate('health.unavailable');
  return translate('health.notProvided');
}

/** The five cards of the panel, with the texts each state of the record gives. */
export function healthCards(record: HealthRecord, formatTime: (ms: number) => string): HealthCard[] {
  const workspaceParts = [
    record.workspace?.detail ? displayServerText(record.workspace.detail) : undefined,
    record.workspace?.path ?? undefined,
    record.workspace?.writable === false ? translate('health.notWritable') : undefined,
  ].filter((part): part is string => typeof part === 'string' && part !== '');
  return [
    {
      label: 'Version',
      value: record.version ?? translate('health.notProvided'),
      note: translate('health.versionNote'),
    },
    {
      label: 'Timestamp',
      value: record.timestamp === null ? translate('health.notChecked') : formatTime(record.timestamp),
      note: translate('health.timestampNote'),
    },
    {
      label: 'DB',
      value: availability(record.db),
      note: record.db?.detail ? displayServerText(record.db.detail) : translate('health.noDbField'),
    },
    {
      label: 'Workspace',
      value: availability(record.workspace),
      note: workspaceParts.length > 0 ? workspaceParts.join(' · ') : translate('health.noWorkspaceField'),
    },
    {
      label: 'Connections Ready',
      value: translate(
        record.connectionsReady === true
          ? 'health.ready'
          : record.connectionsReady === false
            ? 'health.restoring'
            : 'health.notProvided',
      ),
      note:
        record.connectionsReady === false
          ? translate('health.restoringNote')
          : record.connectionsReady === true
            ? translate('health.readyNote')
            : translate('health.noConnectionsField'),
    },
  ];
}

export function statusPill(status: string): { text: string; tone: 'success' | 'warning' | 'neutral' } {
  if (status === 'ok') return { text: translate('health.ok'), tone: 'success' };
  if (status === 'degraded') return { text: translate('health.degraded'), tone: 'warning' };
  return { text: translate('health.notChecked'), tone: 'neutral' };
}
