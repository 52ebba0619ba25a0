import type { ExecutionRecord } from '../state/queryExecutionStore';
import type { AnalysisRequest } from './analysis';
import { adviseOnError } from './errorHints';
import { isWebUrl } from './links';
import { CopyButton } from './ValueCell';
import { useT } from '../../i18n';

export interface ErrorViewProps {
  execution: ExecutionRecord;
  onAnalyzeWithAI: (request: AnalysisRequest) => void;
}

export function ErrorView({ execution, onAnalyzeWithAI }: ErrorViewProps) {
  const tr = useT();
  const text = execution.error ?? '';
  const advice = adviseOnError(text);
  if (!advice.known) {
    return (
      <div className="rs-error compact" data-testid="results-error">
        <div className="rs-error-title">{tr('queryRun.executionFailed')}</div>
        <pre className="rs-error-body">{text}</pre>
      </div>
    );
  }
  const url = execution.logviewUrl;
  return (
    <div className="rs-error" data-testid="results-error">
      <div className="rs-error-title">{tr('queryRun.executionFailed')}</div>
      <pre className="rs-error-body">{text}</pre>
      <button
        type="button"
        className="rs-ai-button"
        data-testid="results-error-analyze"
        onClick={() => onAnalyzeWithAI({ sql: execution.sql, columns: [], rows: [], rowCount: 0 })}
      >
        {tr('resultPanel.analyzeError')}
      </button>
      {url && (
        <div className="rs-logview-line">
          <span>Logview:</span>
          {isWebUrl(url) ? (
            <a href={url} target="_blank" rel="noopener noreferrer">
              {url}
            </a>
          ) : (
            <span>{url}</span>
          )}
          <CopyButton text={url} />
        </div>
      )}
      {advice.hints.length > 0 && (
        <div className="rs-hints" data-testid="results-error-hints">
          <div>{tr('resultPanel.commonSolutions')}</div>
          <ul>
            {advice.hints.map((hint) => (
              <li key={hint}>{hint}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
