import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TabViewProps } from '../../../workbench/components/viewRegistry';
import { copyText } from '../../../views/common/actions';
import { addToast } from '../../../workbench/state/toastStore';
import { getSnippetDetail, type SnippetDetail } from '../api/snippetApi';
import { copySnippetSql, openSnippetSource } from '../state/snippetActions';
import '../snippets.css';

type Load =
  { kind: 'loading' } | { kind: 'error'; message: string } | { kind: 'ready'; detail: SnippetDetail };

function Box({ title, items, testId }: { title: string; items: readonly string[]; testId: string }) {
  if (items.length === 0) return null;
  return (
    <div className="sn-box" data-testid={testId}>
      <div className="sn-box-title">{title}</div>
      <div className="sn-tables">
        {items.map((i) => (
          <span key={i} className="sn-table">
            {i}
          </span>
        ))}
      </div>
    </div>
  );
}

export function SnippetDetailView({ tab }: TabViewProps) {
  const { t } = useTranslation('snippets');
  const id = tab.snippetId ?? '';
  const [attempt, setAttempt] = useState(0);
  const key = `${id}|${attempt}`;
  const [answer, setAnswer] = useState<{ key: string; load: Load } | null>(null);

  useEffect(() => {
    let live = true;
    getSnippetDetail(id)
      .then((detail) => {
        if (!live) return;
        setAnswer({
          key,
          load: detail ? { kind: 'ready', detail } : { kind: 'error', message: t('notFound') },
        });
      })
      .catch((error: unknown) => {
        if (!live) return;
        const message = error instanceof Error && error.message ? error.message : t('loadFailed');
        setAnswer({ key, load: { kind: 'error', message } });
      });
    return () => {
      live = false;
    };
  }, [id, key, t]);
  const load: Load = answer?.key === key ? answer.load : { kind: 'loading' };

  if (load.kind === 'loading') {
    return (
      <div className="sn-detail sn-center" data-testid="snippet-detail-loading">
        <span className="rs-spinner" />
      </div>
    );
  }
  if (load.kind === 'error') {
    return (
      <div className="sn-detail sn-center" data-testid="snippet-detail-error">
        <div className="sn-bad">{load.message}</div>
        <button type="button" onClick={() => setAttempt((n) => n + 1)}>
          {t('retry')}
        </button>
      </div>
    );
  }
  const d = load.detail;
  const copy = async () => {
    if (await copyText(d.sqlText)) addToast(t('sqlCopied'), 'success');
    else addToast(t('copyFailed'), 'error');
  };
  return (
    <div className="sn-detail" data-testid="snippet-detail">
      <h2 className="sn-detail-name">{d.snippetName}</h2>
      <a
        href="#"
        className="sn-link"
        data-testid="snippet-detail-path"
        onClick={(e) => {
          e.preventDefault();
          void openSnippetSource(d.filePath);
        }}
      >
        {d.filePath}
      </a>
      <div className="sn-detail-actions">
        <button type="button" onClick={() => void copySnippetSql(d.id, d.snippetName)}>
          {t('copySql')}
        </button>
        <button
          type="button"
          data-testid="snippet-detail-open"
          onClick={() => void openSnippetSource(d.filePath)}
        >
          {t('openSourceEdit')}
        </button>
      </div>
      {d.description && <p className="sn-desc">{d.description}</p>}
      <Box title={t('tables')} items={d.tables} testId="snippet-detail-tables" />
      <Box title={t('partitionFields')} items={d.partitionFields} testId="snippet-detail-partitions" />
      <Box title={t('keywords')} items={d.keywords} testId="snippet-detail-keywords" />
      <div className="sn-box" data-testid="snippet-detail-date">
        <div className="sn-box-title">{t('datePolicy')}</div>
        <div>
          {t('dateLiteral')}
          {d.hasDateLiteral ? t('yesRewrite') : t('no')}
        </div>
        {d.rewritePolicy && (
          <div>
            {t('rewritePolicy')}
            {d.rewritePolicy}
          </div>
        )}
      </div>
      <div className="sn-box">
        <div className="sn-box-head">
          <span className="sn-box-title">SQL</span>
          <button type="button" data-testid="snippet-detail-copy" onClick={() => void copy()}>
            {t('copy')}
          </button>
        </div>
        <pre className="sn-sql" data-testid="snippet-detail-sql">
          {d.sqlText}
        </pre>
      </div>
      {d.updatedAt && (
        <div className="sn-dim">
          {t('lastUpdated')}
          {d.updatedAt}
        </div>
      )}
    </div>
  );
}
