import { useTranslation } from 'react-i18next';
import { translate } from '../../i18n';
import { useCopiedFlag } from '../../workbench/components/useCopiedFlag';
import { Icon } from '../../workbench/components/icons';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useTabStore } from '../../workbench/state/tabStore';
import { formatFileSize, formatTimestamp, fullPath } from './workspaceFormats';
import './fileViews.css';

const COPIED_MS = 2000;

function Row({ label, children, testId }: { label: string; children: React.ReactNode; testId: string }) {
  return (
    <div className="fv-info-row" data-testid={testId}>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export function FileInfoView({ tab }: TabViewProps) {
  const { t } = useTranslation('fileInfo');
  const closeTab = useTabStore((s) => s.closeTab);
  const [copied, setCopied] = useCopiedFlag(COPIED_MS);
  const info = tab.fileInfo;

  if (!info) return null;
  const isFile = info.type === 'file';
  const path = fullPath(info.rootPath ?? '', info.path);
  const copy = () => {
    navigator.clipboard.writeText(path).then(
      () => setCopied(true),
      (error: unknown) => console.warn('Failed to copy the path:', error),
    );
  };

  return (
    <div className="fv-info" data-testid="file-info-view">
      <header className="fv-info-title">
        <span>{t('title')}</span>
        <button type="button" aria-label="×" data-testid="file-info-close" onClick={() => closeTab(tab.id)}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div className="fv-info-head">
        <span className="fv-info-icon">
          <Icon name={isFile ? 'file' : 'folder'} size={28} />
        </span>
        <div>
          <div className="fv-info-name">{info.name}</div>
          <div className="fv-info-kind" data-testid="file-info-kind">
            {isFile ? t('file') : t('folder')} ·{' '}
            {info.area === 'sql'
              ? translate('explorer.sqlScriptsArea')
              : translate('explorer.aiWorkspaceArea')}
          </div>
        </div>
      </div>
      <dl className="fv-info-rows">
        <Row label={t('fullPath')} testId="file-info-full-path">
          <code>{path}</code>
          <button type="button" className="fv-copy" data-testid="file-info-copy" onClick={copy}>
            <Icon name={copied ? 'check' : 'copy'} size={14} />
          </button>
        </Row>
        <Row label={t('relativePath')} testId="file-info-relative-path">
          <code>{info.path || '/'}</code>
        </Row>
        {isFile && (
          <Row label={t('size')} testId="file-info-size">
            {formatFileSize(typeof info.size === 'number' ? info.size : undefined)}
          </Row>
        )}
        <Row label={t('lastModified')} testId="file-info-modified">
          {formatTimestamp(info.lastModified)}
        </Row>
        {info.created !== undefined && info.created !== null && (
          <Row label={t('created')} testId="file-info-created">
            {formatTimestamp(info.created)}
          </Row>
        )}
      </dl>
    </div>
  );
}
