import { getApiClient } from '../../api/client';
import { importClient } from '../../api/importClient';

/**
 * What the server shows instead of a stored API key. Sent back as it is, it means "keep the key
 * you have": the key itself never comes back to the page once saved.
 */
export const KEPT_KEY_PLACEHOLDER = '\u2022'.repeat(8);

export const DEFAULT_API_URL = 'https://models.korvane.com/compatible-mode/v1/';
export const DEFAULT_MODEL = 'tarsel3-max-2026-01-23';

export const AI_CONFIG_KEY = 'dravik-ai-config';
export const AI_ADVANCED_CONFIG_KEY = 'dravik-ai-advanced-config';

export interface AiConnectionSettings {
  apiUrl: string;
  /** The placeholder when the server holds a key, else what the user typed. */
  apiKey: string;
  model: string;
}

export function isComplete(s: AiConnectionSettings | null | undefined): s is AiConnectionSettings {
  return !!s && s.apiUrl.trim() !== '' && s.apiKey.trim() !== '' && s.model.trim() !== '';
}

function readLocal(key: string): unknown {
  try {
    const raw = globalThis.localStorage?.getItem(key);
    return raw ? (JSON.parse(raw) as unknown) : null;
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or disabled storage only costs the offline copy.
  }
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** A server record or the local copy as settings; the key is the placeholder whenever one is stored. */
function toSettings(raw: unknown): AiConnectionSettings | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const keySet = r.apiKeySet === true;
  const key = text(r.apiKey);
  return {
    apiUrl: text(r.apiUrl),
    apiKey: keySet ? KEPT_KEY_PLACEHOLDER : key === KEPT_KEY_PLACEHOLDER ? '' : key,
    model: text(r.model),
  };
}

/**
 * The settings to use: the server's record when complete, else the local copy when complete
 * (it never holds the key, only whether one was saved), else none.
 */
export async function readConnectionSettings(): Promise<AiConnectionSettings | null> {
  const remote = toSettings(await getApiClient().getAIConfig());
  if (isComplete(remote)) return remote;
  const local = toSettings(readLocal(AI_CONFIG_KEY));
  return isComplete(local) ? local : null;
}

/**
 * Saves on the server first; only a save the server accepted updates the local copy, so a
 * failed save changes nothing and the caller can say so.
 */
export async function saveConnectionSettings(s: AiConnectionSettings): Promise<AiConnectionSettings> {
  const saved = toSettings(
    await getApiClient().saveAIConfig({
      apiUrl: s.apiUrl.trim(),
      apiKey: s.apiKey.trim(),
      model: s.model.trim(),
    }),
  );
  const result = saved ?? { ...s, apiKey: KEPT_KEY_PLACEHOLDER };
  writeLocal(AI_CONFIG_KEY, {
    apiUrl: result.apiUrl,
    model: result.model,
    apiKeySet: result.apiKey !== '',
  });
  return result;
}

export interface TestOutcome {
  success: boolean;
  /** The server's own words; absent when it gave none (the page then uses its default text). */
  message?: string;
}

export async function testConnection(s: AiConnectionSettings): Promise<TestOutcome> {
  try {
    const response = await importClient.testAiChat(s.apiUrl.trim(), s.apiKey.trim(), s.model.trim());
    const body = (await response.json().catch(() => null)) as { success?: unknown; message?: unknown } | null;
    const success = body?.success === true;
    const message = text(body?.message);
    return message ? { success, message } : { success };
  } catch (error) {
    const message = error instanceof Error ? error.message : '';
    return message ? { success: false, message } : { success: false };
  }
}

// ---- advanced settings ----

export type ReasoningProfile = 'auto' | 'fast' | 'balanced' | 'deep' | 'fixed';
export type ReasoningDepth = 'NONE' | 'LIGHT' | 'MEDIUM' | 'DEEP';
export type ReasoningCapabilityMode = 'auto' | 'supported' | 'unsupported';

export interface AiAdvancedConfig {
  contextLength: number;
  maxSteps: number;
  temperature: number;
  stepTimeout: number;
  maxParallelTools: number;
  sessionHistorySize: number;
  reasoningProfile: ReasoningProfile;
  fixedReasoningDepth?: ReasoningDepth;
  reasoningCapabilityMode: ReasoningCapabilityMode;
}

export type NumericField =
  'contextLength' | 'maxSteps' | 'temperature' | 'stepTimeout' | 'maxParallelTools' | 'sessionHistorySize';

export interface NumericBounds {
  min: number;
  max: number;
  step: number;
  decimals: number;
}

export const NUMERIC_BOUNDS: Record<NumericField, NumericBounds> = {
  contextLength: { min: 8, max: 512, step: 8, decimals: 0 },
  maxSteps: { min: 10, max: 200, step: 5, decimals: 0 },
  temperature: { min: 0, max: 1, step: 0.1, decimals: 1 },
  stepTimeout: { min: 60, max: 600, step: 30, decimals: 0 },
  maxParallelTools: { min: 1, max: 8, step: 1, decimals: 0 },
  sessionHistorySize: { min: 1, max: 20, step: 1, decimals: 0 },
};

export const DEFAULT_ADVANCED: AiAdvancedConfig = {
  contextLength: 120,
  maxSteps: 30,
  temperature: 0.7,
  stepTimeout: 120,
  maxParallelTools: 4,
  sessionHistorySize: 5,
  reasoningProfile: 'auto',
  reasoningCapabilityMode: 'auto',
};

const PROFILES: readonly ReasoningProfile[] = ['auto', 'fast', 'balanced', 'deep', 'fixed'];
const DEPTHS: readonly ReasoningDepth[] = ['NONE', 'LIGHT', 'MEDIUM', 'DEEP'];
const CAPABILITIES: readonly ReasoningCapabilityMode[] = ['auto', 'supported', 'unsupported'];

/**
 * A typed value pulled into its field's bounds. Text that is no number keeps the previous value;
 * the input shows exactly what comes back.
 */
export function clampField(field: NumericField, raw: string | number, previous: number): number {
  const b = NUMERIC_BOUNDS[field];
  const n = typeof raw === 'number' ? raw : Number.parseFloat(raw);
  if (!Number.isFinite(n)) return previous;
  const clamped = Math.min(b.max, Math.max(b.min, n));
  const scale = 10 ** b.decimals;
  return Math.round(clamped * scale) / scale;
}

/** Any record laid over the defaults, field by field; wrong types and values keep the default. */
export function overDefaults(raw: unknown): AiAdvancedConfig {
  const out: AiAdvancedConfig = { ...DEFAULT_ADVANCED };
  if (!raw || typeof raw !== 'object') return out;
  const r = raw as Record<string, unknown>;
  for (const field of Object.keys(NUMERIC_BOUNDS) as NumericField[]) {
    const v = r[field];
    if (typeof v === 'number' && Number.isFinite(v)) out[field] = clampField(field, v, out[field]);
  }
  if (PROFILES.includes(r.reasoningProfile as ReasoningProfile))
    out.reasoningProfile = r.reasoningProfile as ReasoningProfile;
  if (DEPTHS.includes(r.fixedReasoningDepth as ReasoningDepth))
    out.fixedReasoningDepth = r.fixedReasoningDepth as ReasoningDepth;
  if (CAPABILITIES.includes(r.reasoningCapabilityMode as ReasoningCapabilityMode))
    out.reasoningCapabilityMode = r.reasoningCapabilityMode as ReasoningCapabilityMode;
  return out;
}

export async function readAdvancedConfig(): Promise<AiAdvancedConfig> {
  const remote = await getApiClient().getAIAdvancedConfig();
  if (remote && typeof remote === 'object') return overDefaults(remote);
  const local = readLocal(AI_ADVANCED_CONFIG_KEY);
  return overDefaults(local);
}

export async function saveAdvancedConfig(config: AiAdvancedConfig): Promise<AiAdvancedConfig> {
  const saved = overDefaults(await getApiClient().saveAIAdvancedConfig(config));
  writeLocal(AI_ADVANCED_CONFIG_KEY, saved);
  return saved;
}

export function showsDeepWarning(
  c: Pick<AiAdvancedConfig, 'reasoningProfile' | 'fixedReasoningDepth'>,
): boolean {
  return (
    c.reasoningProfile === 'deep' || (c.reasoningProfile === 'fixed' && c.fixedReasoningDepth === 'DEEP')
  );
}
