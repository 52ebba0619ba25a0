import { useEffect, useRef, useState } from 'react';
import type { editor as MonacoEditor } from 'monaco-editor/esm/vs/editor/editor.api';
import { useAppearance } from './useAppearance';

export interface ReadOnlyCodePaneProps {
  value: string;
  /** A Monaco language id: sql, json, xml, html, css, javascript, markdown or plaintext. */
  language: string;
  testId?: string;
  className?: string;
}

type MonacoModule = typeof import('./monacoLanguages');

/**
 * A read-only code editor pane: font 13, line numbers, word wrap, no minimap and no context
 * menu. Until Monaco has loaded the text shows as plain preformatted text, so it is readable at
 * once.
 */
export function ReadOnlyCodePane({ value, language, testId, className }: ReadOnlyCodePaneProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<MonacoEditor.IStandaloneCodeEditor | null>(null);
  const moduleRef = useRef<MonacoModule | null>(null);
  const [ready, setReady] = useState(false);
  const appearance = useAppearance();
  // What the editor is created with once Monaco arrives; later changes go through the effects below.
  const initial = useRef({ value, language, appearance });
  useEffect(() => {
    initial.current = { value, language, appearance };
  });

  useEffect(() => {
    let disposed = false;
    void import('./monacoLanguages').then((module) => {
      const container = host.current;
      if (disposed || !container) return;
      moduleRef.current = module;
      const { value: text, language: lang, appearance: look } = initial.current;
      editorRef.current = module.monaco.editor.create(container, {
        value: text,
        language: lang,
        theme: look === 'light' ? 'vs' : 'vs-dark',
        readOnly: true,
        domReadOnly: true,
        fontSize: 13,
        lineNumbers: 'on',
        wordWrap: 'on',
        minimap: { enabled: false },
        contextmenu: false,
        scrollBeyondLastLine: false,
        automaticLayout: true,
      });
      setReady(true);
    });
    return () => {
      disposed = true;
      editorRef.current?.getModel()?.dispose();
      editorRef.current?.dispose();
      editorRef.current = null;
    };
  }, []);

  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    if (editor.getValue() !== value) editor.setValue(value);
    const model = editor.getModel();
    if (model && moduleRef.current) moduleRef.current.monaco.editor.setModelLanguage(model, language);
  }, [ready, value, language]);

  useEffect(() => {
    moduleRef.current?.monaco.editor.setTheme(appearance === 'light' ? 'vs' : 'vs-dark');
  }, [ready, appearance]);

  return (
    <div className={`vw-code-pane ${className ?? ''}`} data-testid={testId} data-ready={ready}>
      <div className="vw-code-host" ref={host} />
      {!ready && <pre className="vw-code-fallback">{value}</pre>}
    </div>
  );
}
