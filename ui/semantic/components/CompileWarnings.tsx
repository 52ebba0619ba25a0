import { useTranslation } from 'react-i18next';
import { compileWarningText } from '../model/compileWarnings';
import type { ServerLogLine } from '../model/serverLog';

/** What the last compile warned about, in the page's language. */
export function CompileWarnings({ lines }: { lines: readonly ServerLogLine[] }) {
  const { t } = useTranslation('semanticCompile');
  if (lines.length === 0) return null;
  return (
    <div className="sem-note" data-testid="semantic-compile-warnings">
      <b>{t('warningsTitle')}</b>
      <ul>
        {lines.map((line, i) => (
          <li key={i} data-testid="semantic-compile-warning">
            {compileWarningText(line, (key, options) => t(key, options))}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** Why a compile failed, in the page's language (worded when shown, so it follows a switch). */
export function CompileErrors({ lines }: { lines: readonly ServerLogLine[] }) {
  const { t } = useTranslation('semanticCompile');
  return (
    <span data-testid="semantic-compile-errors">
      {lines.map((line) => compileWarningText(line, (key, options) => t(key, options))).join('; ')}
    </span>
  );
}
