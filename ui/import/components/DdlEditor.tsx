import { useEffect, useRef, useState } from 'react';
import type { editor as MonacoEditor, IDisposable } from 'monaco-editor/esm/vs/editor/editor.api';
import { useAppearance } from '../../views/common/useAppearance';

type MonacoModule = typeof import('../../sql/editor/monaco');

/** The words a CREATE TABLE is written with, offered as keywords. */
export const DDL_KEYWORDS = [
  'CREATE',
  'TABLE',
  'DATABASE',
  'SCHEMA',
  'IF',
  'NOT',
  'EXISTS',
  'LIKE',
  'AS',
  'COMMENT',
  'PARTITIONED',
  'BY',
  'LIFECYCLE',
  'STORED',
  'AS',
  'INPUTFORMAT',
  'OUTPUTFORMAT',
  'LOCATION',
  'TBLPROPERTIES',
  'EXTERNAL',
  'TEMPORARY',
  'REPLACE',
  'STRING',
  'BIGINT',
  'DOUBLE',
  'BOOLEAN',
  'DATETIME',
  'DECIMAL',
  'MAP',
  'ARRAY',
  'STRUCT',
  'INT',
  'FLOAT',
  'TINYINT',
  'SMALLINT',
] as const;

export interface DdlEditorProps {
  value: string;
  onChange: (value: string) => void;
  readOnly?: boolean;
  testId?: string;
}

/**
 * The SQL editor of CREATE TABLE statements. Its keyword completion is registered for SQL, as
 * Monaco registers providers per language, but it answers only inside this editor's own model,
 * so the SQL file editors keep their own completion.
 */
export function DdlEditor({ value, onChange, readOnly = false, testId = 'ddl-editor' }: DdlEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<MonacoEditor.IStandaloneCodeEditor | null>(null);
  const moduleRef = useRef<MonacoModule | null>(null);
  const [ready, setReady] = useState(false);
  const appearance = useAppearance();
  const latest = useRef({ value, onChange, readOnly, appearance });
  useEffect(() => {
    latest.current = { value, onChange, readOnly, appearance };
  });

  useEffect(() => {
    let disposed = false;
    let provider: IDisposable | null = null;
    let listener: IDisposable | null = null;
    void import('../../sql/editor/monaco').then((module) => {
      const container = host.current;
      if (disposed || !container) return;
      moduleRef.current = module;
      const { monaco } = module;
      const init = latest.current;
      const editor = monaco.editor.create(container, {
        value: init.value,
        language: 'sql',
        theme: init.appearance === 'light' ? 'vs' : 'vs-dark',
        readOnly: init.readOnly,
        fontSize: 13,
        fontFamily:
          getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim() || undefined,
        fontLigatures: true,
        lineHeight: 22,
        minimap: { enabled: false },
        scrollBeyondLastLine: false,
        smoothScrolling: true,
        cursorSmoothCaretAnimation: 'on',
        renderLineHighlight: 'all',
        renderLineHighlightOnlyWhenFocus: false,
        padding: { top: 12, bottom: 12 },
        wordWrap: 'on',
        suggest: { showKeywords: true, showSnippets: true },
        quickSuggestions: true,
        parameterHints: { enabled: true },
        hover: { enabled: true },
        bracketPairColorization: { enabled: true },
        guides: { bracketPairs: true, indentation: true },
        automaticLayout: true,
      });
      editorRef.current = editor;
      const own = editor.getModel();
      provider = monaco.languages.registerCompletionItemProvider('sql', {
        provideCompletionItems: (model, position) => {
          if (!own || model.uri.toString() !== own.uri.toString()) return { suggestions: [] };
          const word = model.getWordUntilPosition(position);
          const range = {
            startLineNumber: position.lineNumber,
            endLineNumber: position.lineNumber,
            startColumn: word.startColumn,
            endColumn: word.endColumn,
          };
          return {
            suggestions: [...new Set(DDL_KEYWORDS)].map((label) => ({
              label,
              kind: monaco.languages.CompletionItemKind.Keyword,
              insertText: label,
              range,
            })),
          };
        },
      });
      listener = editor.onDidChangeModelContent(() => latest.current.onChange(editor.getValue()));
      setReady(true);
    });
    return () => {
      disposed = true;
      provider?.dispose();
      listener?.dispose();
      editorRef.current?.getModel()?.dispose();
      editorRef.current?.dispose();
      editorRef.current = null;
    };
  }, []);

  useEffect(() => {
    const editor = editorRef.current;
    if (editor && editor.getValue() !== value) editor.setValue(value);
  }, [ready, value]);

  useEffect(() => {
    editorRef.current?.updateOptions({ readOnly });
  }, [ready, readOnly]);

  useEffect(() => {
    moduleRef.current?.monaco.editor.setTheme(appearance === 'light' ? 'vs' : 'vs-dark');
  }, [ready, appearance]);

  return (
    <div className="imp-ddl-editor" data-testid={testId} data-ready={ready}>
      <div className="imp-ddl-host" ref={host} />
      {!ready && <pre className="imp-ddl-fallback">{value}</pre>}
    </div>
  );
}
