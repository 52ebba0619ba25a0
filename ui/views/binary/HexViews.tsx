import { useMemo } from 'react';
import { HEX_VIEW_LIMIT, hexDump, hexHeading } from './binaryData';
import { readPrefix, useAbortableFetch } from './objectUrls';
import { Spinner } from '../common/Spinner';
import { useT } from '../../i18n';

function Dump({ bytes }: { bytes: Uint8Array }) {
  useT();
  const text = useMemo(() => hexDump(bytes), [bytes]);
  return (
    <div className="hex-view" data-testid="hex-view">
      <div className="hex-view-heading" data-testid="hex-view-heading">
        {hexHeading(bytes.length)}
      </div>
      <pre data-testid="hex-view-dump">{text}</pre>
    </div>
  );
}

/** The first 4096 bytes of a value already in memory. */
export function HexView({ bytes }: { bytes: Uint8Array }) {
  const shown = useMemo(() => bytes.subarray(0, HEX_VIEW_LIMIT), [bytes]);
  return <Dump bytes={shown} />;
}

async function failure(response: Response): Promise<string> {
  return `HTTP ${response.status}`;
}

/** A blob's first 4096 bytes, read from its preview URL; the rest of the stream is cancelled. */
export function StreamedHexView({ url }: { url: string }) {
  const fetched = useAbortableFetch<Uint8Array>(
    `${url}#hex`,
    true,
    (response) => readPrefix(response, HEX_VIEW_LIMIT),
    failure,
  );
  const tr = useT();
  if (fetched.loading) return <Spinner text={tr('binaryView.loadingHex')} />;
  if (fetched.error || !fetched.value) {
    return (
      <div className="vw-error-text">{tr('binaryView.hexFailed', { message: fetched.error ?? '' })}</div>
    );
  }
  return <Dump bytes={fetched.value} />;
}
