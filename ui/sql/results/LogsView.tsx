import type { ExecutionRecord, LogLine } from '../state/queryExecutionStore';
import { formatLogTime, shortenLogger } from './format';
import { useLogStream } from './useLogStream';
import { useT } from '../../i18n';

const EMPTY: LogLine[] = [];

export function LogLineRow({ line }: { line: LogLine }) {
  return (
    <div className="rs-log-row" data-testid="results-log-line">
      <span className="rs-log-time">{formatLogTime(line.tsMs)}</span>
      <span className={`rs-log-level rs-level-${line.level.toLowerCase()}`}>{line.level}</span>
      <span className="rs-log-logger" title={line.logger}>
        {shortenLogger(line.logger)}
      </span>
      <span className="rs-log-message">{line.message}</span>
    </div>
  );
}

/** The execution log of a finished or cancelled execution. */
export function LogsView({ execution }: { execution: ExecutionRecord }) {
  const tr = useT();
  useLogStream(execution.id, execution.instanceId);
  const lines = execution.logs ?? EMPTY;
  if (lines.length === 0) {
    return (
      <div className="rs-empty" data-testid="results-logs-empty">
        <div className="rs-empty-title">{tr('resultPanel.noLogs')}</div>
        <div>{tr('resultPanel.noLogsHint')}</div>
      </div>
    );
  }
  return (
    <div className="rs-logs" data-testid="results-logs">
      <div className="rs-logs-count">{tr('resultPanel.logCount', { count: lines.length })}</div>
      <div className="rs-logs-list">
        {lines.map((line, i) => (
          <LogLineRow key={i} line={line} />
        ))}
      </div>
    </div>
  );
}
