import { useMemo } from 'react';
import { useTabScopedState } from '../common/tabScoped';
import {
  chooseMime,
  estimateBinarySize,
  exceedsPreviewLimit,
  previewKindOf,
  startingMimeOf,
  type PreviewMode,
} from './binaryData';
import { useDecodedBinary } from './objectUrls';

interface Choice<P> {
  payload: P;
  mode: PreviewMode;
  mime: string | undefined;
}

/**
 * The mode and MIME type a preview tab shows, kept per tab. Reopening the same value merges a
 * new payload in; its mode and MIME type apply again.
 */
export function usePreviewChoice<P extends { mimeType?: string }>(
  tabId: string,
  payload: P,
  modeOf: (payload: P) => PreviewMode,
) {
  const initial = (): Choice<P> => {
    const mode = modeOf(payload);
    return { payload, mode, mime: payload.mimeType || startingMimeOf(mode) };
  };
  const [choice, setChoice] = useTabScopedState<Choice<P>>(tabId, initial);
  if (choice.payload !== payload) setChoice(initial());
  return {
    mode: choice.mode,
    userMime: choice.mime,
    changeMode: (next: PreviewMode) => setChoice({ payload, mode: next, mime: startingMimeOf(next) }),
    changeMime: (mime: string) => setChoice({ payload, mode: choice.mode, mime }),
  };
}

/** A BINARY value decoded once, with the MIME type and rendering its mode settles on. */
export function useDecodedPreview(value: string, mode: PreviewMode, userMime: string | undefined) {
  const size = useMemo(() => estimateBinarySize(value), [value]);
  const tooLarge = exceedsPreviewLimit(size);
  const decoded = useDecodedBinary(value, tooLarge);
  const autoMime = decoded.detected.format === 'unknown' ? undefined : decoded.detected.mimeType;
  const chosen = chooseMime(mode, autoMime, userMime);
  return { size, tooLarge, decoded, chosen, kind: previewKindOf(mode, chosen) };
}
