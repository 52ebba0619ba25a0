import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getApiClient } from '../../api/client';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import type { ExecutionRecord, LogLine, StageEntry } from '../state/queryExecutionStore';
import { formatDuration } from './format';
import { isWebUrl } from './links';
import { LogLineRow } from './LogsView';
import { useLogStream } from './useLogStream';
import { translate, useT } from '../../i18n';

const EMPTY: LogLine[] = [];
const NEAR_BOTTOM_PX = 40;

function StageIcon({ status }: { status: StageEntry['status'] }) {
  if (status === 'completed') return <span className="rs-stage-icon done">✓</span>;
  if (status === 'failed') return <span className="rs-stage-icon failed">✕</span>;
  if (status === 'running') return <span className="rs-spinner small" />;
  return <span className="rs-stage-icon pending">○</span>;
}

function useElapsed(startTime: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  return Math.max(0, now - startTime);
}

/** The client of a connection, or the shared one when the execution names none. */
export function clientFor(connectionId: string | undefined) {
  if (!connectionId) return getApiClient();
  return useConnectionStore.getState().getClientByConnectionId(connectionId);
}

type LogviewState =
  { kind: 'loading' } | { kind: 'url'; url: string } | { kind: 'message'; text: string; error: boolean };

/** Asks the diagnostics endpoint for the job's link while the execution has none. */
function LogviewBox({ execution }: { execution: ExecutionRecord }) {
  const tr = useT();
  const { t } = useTranslation('common');
  const known = execution.logviewUrl;
  const [fetched, setFetched] = useState<LogviewState>({ kind: 'loading' });
  const { instanceId, connectionId } = execution;
  useEffect(() => {
    if (known || !instanceId) return;
    const client = clientFor(connectionId);
    if (!client) return;
    let live = true;
    client
      .getLogviewInfo<{ logviewUrl?: string } | null>(instanceId, connectionId || undefined)
      .then((info) => {
        if (!live) return;
        setFetched(
          info?.logviewUrl
            ? { kind: 'url', url: info.logviewUrl }
            : { kind: 'message', text: translate('resultPanel.logviewNotReady'), error: false },
        );
      })
      .catch((error: unknown) => {
        if (!live) return;
        const text =
          error instanceof Error && error.message ? error.message : translate('resultPanel.fetchFailed');
        setFetched({ kind: 'message', text, error: true });
      });
    return () => {
      live = false;
    };
  }, [known, instanceId, connectionId]);

  let state: LogviewState = fetched;
  if (known) state = { kind: 'url', url: known };
  else if (!instanceId) state = { kind: 'message', text: tr('resultPanel.noInstanceId'), error: false };
  else if (!clientFor(connectionId))
    state = { kind: 'message', text: tr('resultPanel.noClient'), error: true };
  return (
    <div className="rs-box" data-testid="results-logview-box">
      {state.kind === 'loading' && (
        <span>
          <span className="rs-spinner small" /> {t('loading')}
        </span>
      )}
      {state.kind === 'url' &&
        (isWebUrl(state.url) ? (
          <a href={state.url} target="_blank" rel="noopener noreferrer">
            {state.url}
          </a>
        ) : (
          <span>{state.url}</span>
        ))}
      {state.kind === 'message' && (
        <span className={state.error ? 'rs-error-text' : undefined}>{state.text}</span>
      )}
    </div>
  );
}

/** The live backend log; it stays pinned to the bottom unless the user scrolled up. */
function LogBox({ lines }: { lines: LogLine[] }) {
  const tr = useT();
  const list = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  useLayoutEffect(() => {
    const el = list.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [lines]);
  return (
    <div className="rs-box" data-testid="results-live-log">
      <div className="rs-box-title">{tr('resultPanel.backendLog', { count: lines.length })}</div>
      <div
        className="rs-live-log"
        ref={list}
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
        }}
      >
        {lines.length === 0 ? (
          <div className="rs-dim">{tr('resultPanel.waitingForLogs')}</div>
        ) : (
          lines.map((line, i) => <LogLineRow key={i} line={line} />)
        )}
      </div>
    </div>
  );
}

export interface RunningViewProps {
  execution: ExecutionRecord;
  onCancel: (executionId: string) => void;
}

export function RunningView({ execution, onCancel }: RunningViewProps) {
  const tr = useT();
  const elapsed = useElapsed(execution.startTime);
  const [showLogview, setShowLogview] = useState(false);
  const [showLogs, setShowLogs] = useState(false);
  useLogStream(execution.id, execution.instanceId);
  const progress = Math.max(0, Math.min(100, Math.round(execution.progress)));
  return (
    <div className="rs-running" data-testid="results-running">
      <div className="rs-running-head">
        <span className="rs-spinner" />
        <span>{tr('resultPanel.running')}</span>
        <button type="button" data-testid="results-cancel" onClick={() => onCancel(execution.id)}>
          {tr('resultPanel.cancel')}
        </button>
      </div>
      <div className="rs-running-meta" data-testid="results-elapsed">
        {tr('resultPanel.elapsed', { elapsed: formatDuration(elapsed), progress })}
      </div>
      <div className="rs-progress">
        <div className="rs-progress-fill" style={{ width: `${progress}%` }} />
      </div>
      <ul className="rs-stages" data-testid="results-stages">
        {execution.stages.map((stage, i) => (
          <li key={`${stage.name}-${i}`} data-status={stage.status}>
            <StageIcon status={stage.status} />
            <span className="rs-stage-name">{stage.name}</span>
            {stage.status === 'running' && <span className="rs-dim">{stage.progress}%</span>}
            {stage.status === 'completed' && stage.outputRows !== undefined && (
              <span className="rs-dim">{tr('resultPanel.rows', { count: stage.outputRows })}</span>
            )}
          </li>
        ))}
      </ul>
      {(execution.logviewUrl || execution.instanceId) && (
        <div className="rs-running-actions">
          <button
            type="button"
            data-testid="results-toggle-logview"
            onClick={() => setShowLogview((v) => !v)}
          >
            {showLogview ? tr('resultPanel.hideLogview') : tr('resultPanel.showLogview')}
          </button>
          {execution.instanceId && (
            <button type="button" data-testid="results-toggle-logs" onClick={() => setShowLogs((v) => !v)}>
              {showLogs ? tr('resultPanel.hideLogs') : tr('resultPanel.showLogs')}
            </button>
          )}
        </div>
      )}
      {showLogview && <LogviewBox execution={execution} />}
      {showLogs && <LogBox lines={execution.logs ?? EMPTY} />}
    </div>
  );
}
