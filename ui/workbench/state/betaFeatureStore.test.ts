import { describe, expect, it } from 'vitest';
import {
  BETA_FEATURES_KEY,
  DEFAULT_BETA_FEATURES,
  readStoredBetaFeatures,
  useBetaFeatureStore,
} from './betaFeatureStore';

describe('beta features', () => {
  it.each([
    [null, DEFAULT_BETA_FEATURES],
    ['not json', DEFAULT_BETA_FEATURES],
    ['{"state":{}}', DEFAULT_BETA_FEATURES],
    ['{"state":{"features":[true]}}', DEFAULT_BETA_FEATURES],
    // A stored record replaces the defaults as a whole.
    ['{"state":{"features":{"blendRun":true}},"version":0}', { blendRun: true }],
  ])('stored %j', (raw, expected) => {
    expect(readStoredBetaFeatures(raw)).toEqual(expected);
  });

  it('writes every change as a persisted store record', () => {
    useBetaFeatureStore.getState().setFeature('fileBrowser', true);
    expect(JSON.parse(localStorage.getItem(BETA_FEATURES_KEY) ?? 'null')).toEqual({
      state: { features: { ...DEFAULT_BETA_FEATURES, fileBrowser: true } },
      version: 0,
    });
    useBetaFeatureStore.getState().setFeature('fileBrowser', false);
    expect(useBetaFeatureStore.getState().features.fileBrowser).toBe(false);
  });
});
