import type { ExecutionRecord } from '../state/queryExecutionStore';
import type { AnalysisRequest } from './analysis';
import { adviseOnError } from './errorHints';
import { isWebUrl } from './links';
import { CopyButton } from './ValueCell';

export interface ErrorViewProps {
  execution: ExecutionRecord;
  onAnalyzeWithAI: (request: AnalysisRequest) => void;
}

export function ErrorView({ execution, onAnalyzeWithAI }: ErrorViewProps) {
  const text = execution.error ?? '';
  const advice = adviseOnError(text);
  if (!advice.known) {
    return (
      <div className="rs-error compact" data-testid="results-error">
        <div className="rs-error-title">查询执行失败</div>
        <pre className="rs-error-body">{text}</pre>
      </div>
    );
  }
  const url = execution.logviewUrl;
  return (
    <div className="rs-error" data-testid="results-error">
      <div className="rs-error-title">查询执行失败</div>
      <pre className="rs-error-body">{text}</pre>
      <button
        type="button"
        className="rs-ai-button"
        data-testid="results-error-analyze"
        onClick={() => onAnalyzeWithAI({ sql: execution.sql, columns: [], rows: [], rowCount: 0 })}
      >
        AI分析此错误获取修复建议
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
          <div>常见解决方案：</div>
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
