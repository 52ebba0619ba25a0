import { create } from 'zustand';

export const BETA_FEATURES_KEY = 'dravik-beta-features';

export interface BetaFeatures {
  fileBrowser: boolean;
  blendRun: boolean;
  semanticPackage: boolean;
}

export type BetaFeature = keyof BetaFeatures;

export const DEFAULT_BETA_FEATURES: BetaFeatures = {
  fileBrowser: false,
  blendRun: false,
  semanticPackage: false,
};

/** A stored record replaces the defaults as a whole; anything unreadable leaves the defaults. */
export function readStoredBetaFeatures(raw: string | null): BetaFeatures {
  if (!raw) return { ...DEFAULT_BETA_FEATURES };
  try {
    const parsed = JSON.parse(raw) as unknown;
    const state = (parsed as { state?: unknown } | null)?.state;
    const features = (state as { features?: unknown } | null | undefined)?.features;
    if (typeof features === 'object' && features !== null && !Array.isArray(features))
      return { ...(features as BetaFeatures) };
  } catch {
    // Falls through to the defaults.
  }
  return { ...DEFAULT_BETA_FEATURES };
}

function readStorage(): string | null {
  try {
    return globalThis.localStorage?.getItem(BETA_FEATURES_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(features: BetaFeatures): void {
  try {
    globalThis.localStorage?.setItem(BETA_FEATURES_KEY, JSON.stringify({ state: { features }, version: 0 }));
  } catch {
    // Storage full or disabled: the switch holds for this page only.
  }
}

interface BetaFeatureState {
  features: BetaFeatures;
  setFeature: (key: BetaFeature, value: boolean) => void;
}

export const useBetaFeatureStore = create<BetaFeatureState>((set, get) => ({
  features: readStoredBetaFeatures(readStorage()),
  setFeature: (key, value) => {
    const features = { ...get().features, [key]: value };
    writeStorage(features);
    set({ features });
  },
}));
