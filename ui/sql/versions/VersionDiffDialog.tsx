import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { monaco } from '../editor/monaco';
import { useEscape } from '../../workbench/components/useEscape';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { fetchVersionContent, type FileVersion } from './versionStore';

function appearanceTheme(): string {
  return document.documentElement.getAttribute('data-appearance') === 'light' ? 'vs' : 'vs-dark';
}

/** The snapshot (left) against the file's text as it is in memory now (right), read-only. */
export function VersionDiffDialog({
  version,
  path,
  onClose,
}: {
  version: FileVersion;
  path: string;
  onClose: () => void;
}) {
  const { t } = useTranslation('versionHistory');
  const host = useRef<HTMLDivElement>(null);
  const current = useConnectionStore((s) => {
    const record = s.files.find((f) => f.id === path);
    return typeof record?.content === 'string' ? record.content : '';
  });
  const [original, setOriginal] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void fetchVersionContent(version.id).then((text) => live && setOriginal(text));
    return () => {
      live = false;
    };
  }, [version.id]);

  useEffect(() => {
    const container = host.current;
    if (!container || original === null) return undefined;
    const editor = monaco.editor.createDiffEditor(container, {
      readOnly: true,
      originalEditable: false,
      renderSideBySide: true,
      fontSize: 13,
      minimap: { enabled: false },
      automaticLayout: true,
      scrollBeyondLastLine: false,
      theme: appearanceTheme(),
    });
    const left = monaco.editor.createModel(original, 'sql');
    const right = monaco.editor.createModel(current, 'sql');
    editor.setModel({ original: left, modified: right });
    return () => {
      editor.dispose();
      left.dispose();
      right.dispose();
    };
    // The comparison is of the text at the moment it opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [original]);

  useEscape(true, onClose);

  return (
    <div className="vh-diff-backdrop" data-testid="version-diff-backdrop" onClick={onClose}>
      <div
        className="vh-diff"
        role="dialog"
        aria-modal="true"
        data-testid="version-diff"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="vh-diff-header">
          <strong>{t('compareVersions')}</strong>
          <span className="vh-pill">v{version.versionNumber}</span>
          <span className="vh-vs">{t('vs')}</span>
          <span className="vh-pill current">{t('current')}</span>
          <span className="vh-diff-path" title={path}>
            {path}
          </span>
          <button type="button" aria-label="×" data-testid="version-diff-close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="vh-diff-body" ref={host} />
      </div>
    </div>
  );
}
