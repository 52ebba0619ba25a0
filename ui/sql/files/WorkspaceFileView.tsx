import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';
import { useEffect, useMemo, useState } from 'react';
import { workspaceClient } from '../../api/workspaceClient';
import { useT } from '../../i18n';
import { displayServerText } from '../../i18n/serverTexts';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { isReadOnlyWorkspacePath, useWorkspaceStore, type WorkspaceNode } from './workspaceStore';
import { jsonLines, parseCsv } from './workspaceFormats';
import './fileViews.css';

type Mode = 'formatted' | 'raw' | 'edit';

function findNode(node: WorkspaceNode | null | undefined, path: string): WorkspaceNode | null {
  if (!node) return null;
  if (node.path === path) return node;
  for (const child of node.children ?? []) {
    const found = findNode(child, path);
    if (found) return found;
  }
  return null;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Markdown as HTML: raw HTML in the file is escaped and unsafe link protocols dropped by the
 * renderer, so a file the assistant wrote cannot run script in the workbench.
 */
function Markdown({ text }: { text: string }) {
  const html = useMemo(() => micromark(text, { extensions: [gfm()], htmlExtensions: [gfmHtml()] }), [text]);
  // Links leave the application: absolute ones open outside, relative ones go nowhere.
  const onClick = (event: React.MouseEvent) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href') ?? '';
    if (/^(https?:|mailto:)/i.test(href)) window.open(href, '_blank', 'noopener,noreferrer');
  };
  return (
    <div
      className="fv-markdown"
      data-testid="workspace-markdown"
      onClick={onClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

function JsonView({ text }: { text: string }) {
  const tr = useT();
  const lines = useMemo(() => {
    try {
      return jsonLines(text);
    } catch {
      return null;
    }
  }, [text]);
  if (!lines)
    return (
      <>
        <div className="fv-warning">{tr('workspaceFile.invalidJson')}</div>
        <pre className="fv-raw">{text}</pre>
      </>
    );
  return (
    <pre className="fv-json" data-testid="workspace-json">
      {lines.map((tokens, i) => (
        <div key={i} className="fv-json-line">
          <span className="fv-line-number">{i + 1}</span>
          <span>
            {tokens.map((token, j) => (
              <span key={j} className={`fv-json-${token.kind}`}>
                {token.text}
              </span>
            ))}
          </span>
        </div>
      ))}
    </pre>
  );
}

function CsvView({ text }: { text: string }) {
  const tr = useT();
  const parsed = useMemo(() => {
    try {
      return { table: parseCsv(text) };
    } catch (error) {
      return { error: message(error) };
    }
  }, [text]);
  if ('error' in parsed)
    return (
      <>
        <div className="fv-warning">{tr('workspaceFile.csvError', { message: parsed.error })}</div>
        <pre className="fv-raw">{text}</pre>
      </>
    );
  const table = parsed.table;
  if (!table) return <div className="fv-empty">{tr('workspaceFile.emptyFile')}</div>;
  return (
    <div className="fv-csv" data-testid="workspace-csv">
      <table>
        <thead>
          <tr>
            {table.header.map((h, i) => (
              <th key={i}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map((row, r) => (
            <tr key={r}>
              {table.header.map((_, c) => (
                <td key={c}>{row[c] ?? '-'}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <div className="fv-csv-footer">{tr('workspaceFile.rowCount', { count: table.rows.length })}</div>
    </div>
  );
}

function Formatted({ format, text }: { format: string; text: string }) {
  switch (format) {
    case 'md':
      return <Markdown text={text} />;
    case 'json':
      return <JsonView text={text} />;
    case 'csv':
      return <CsvView text={text} />;
    default:
      return <pre className="fv-raw">{text}</pre>;
  }
}

export function WorkspaceFileView({ tab }: TabViewProps) {
  const tr = useT();
  const path = (tab.workspacePath ?? '').replace(/^\/+/, '');
  const format = tab.fileFormat ?? 'txt';
  const tree = useWorkspaceStore((s) => s.workspaceTree);
  const saveWorkspaceFile = useWorkspaceStore((s) => s.saveWorkspaceFile);
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>(tab.viewMode === 'raw' ? 'raw' : 'formatted');
  const [draft, setDraft] = useState('');
  const [saving, setSaving] = useState(false);

  const node = findNode(tree, tab.workspacePath ?? '') ?? findNode(tree, path);
  const readOnly = node?.readOnly === true || isReadOnlyWorkspacePath(path);
  const hasModes = format !== 'txt' && format !== 'log';

  useEffect(() => {
    let live = true;
    workspaceClient.readFile(path).then(
      (content) => live && setText(content),
      (e: unknown) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [path]);

  const save = async () => {
    setSaving(true);
    const ok = await saveWorkspaceFile(path, draft);
    setSaving(false);
    if (ok) {
      setText(draft);
      setMode('formatted');
    }
  };

  let body;
  if (error !== null) {
    body = (
      <div className="fv-error">{error ? displayServerText(error) : tr('workspaceFile.loadFailed')}</div>
    );
  } else if (text === null) body = <div className="fv-empty">…</div>;
  else if (mode === 'edit')
    body = (
      <textarea
        className="fv-editor"
        data-testid="workspace-editor"
        value={draft}
        spellCheck={false}
        onChange={(e) => setDraft(e.target.value)}
      />
    );
  else if (mode === 'raw' || !hasModes) body = <pre className="fv-raw">{text}</pre>;
  else body = <Formatted format={format} text={text} />;

  return (
    <div className="fv-workspace" data-testid="workspace-file-view" data-read-only={readOnly}>
      <header className="fv-toolbar">
        <span className="fv-path" title={path}>
          {path}
        </span>
        {readOnly && <span className="fv-lock">🔒</span>}
        {mode === 'edit' ? (
          <>
            {draft !== text && <span className="fv-modified">• {tr('workspaceFile.modified')}</span>}
            <button
              type="button"
              data-testid="workspace-save"
              disabled={saving || draft === text}
              onClick={() => void save()}
            >
              {tr('workspaceFile.save')}
            </button>
            <button type="button" data-testid="workspace-cancel" onClick={() => setMode('formatted')}>
              {tr('workspaceFile.cancel')}
            </button>
          </>
        ) : (
          <>
            {hasModes && (
              <span className="fv-modes">
                <button
                  type="button"
                  className={mode === 'formatted' ? 'active' : ''}
                  onClick={() => setMode('formatted')}
                >
                  {tr('workspaceFile.formatted')}
                </button>
                <button
                  type="button"
                  className={mode === 'raw' ? 'active' : ''}
                  onClick={() => setMode('raw')}
                >
                  {tr('workspaceFile.raw')}
                </button>
              </span>
            )}
            {!readOnly && text !== null && (
              <button
                type="button"
                data-testid="workspace-edit"
                onClick={() => {
                  setDraft(text);
                  setMode('edit');
                }}
              >
                {tr('workspaceFile.edit')}
              </button>
            )}
          </>
        )}
      </header>
      <div className="fv-body">{body}</div>
    </div>
  );
}
