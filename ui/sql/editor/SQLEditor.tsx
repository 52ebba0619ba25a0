import { useEffect, useMemo, useRef, useState } from 'react';
import { translate, useT } from '../../i18n';
import { monaco } from './monaco';
import {
  buildCatalogIndex,
  candidateDocumentation,
  computeCompletions,
  tablesWithoutColumns,
  type CatalogTreeNode,
  type CandidateKind,
  type IndexedTable,
} from './completion';
import { splitEditorStatements, statementAtLine, type EditorStatement } from './statements';
import './sqlEditor.css';
import { useCursorStore } from '../../workbench/state/cursorStore';

export interface SQLEditorProps {
  value: string;
  onChange: (text: string) => void;
  onExecute: () => void;
  onExecuteSQL?: (text: string) => void;
  onSave: () => void;
  onFormat: () => void;
  theme?: 'light' | 'dark';
  catalogTree?: CatalogTreeNode | null;
  /** Loads the columns of tables the catalog has not opened yet into the catalog. */
  loadColumns?: (tables: IndexedTable[]) => Promise<void>;
  /** The catalog tree as it is now (after loadColumns), before the next render hands it over. */
  readCatalogTree?: () => CatalogTreeNode | null;
  /** Keys typed (and a run asked for) before the editor existed, applied once it does. */
  takeEarlyInput?: () => { text: string; run: boolean } | null;
}

const KIND_MAP: Record<CandidateKind, monaco.languages.CompletionItemKind> = {
  function: monaco.languages.CompletionItemKind.Function,
  table: monaco.languages.CompletionItemKind.Struct,
  column: monaco.languages.CompletionItemKind.Field,
  snippet: monaco.languages.CompletionItemKind.Snippet,
  property: monaco.languages.CompletionItemKind.Property,
  keyword: monaco.languages.CompletionItemKind.Keyword,
};

const HOVER_SQL_LIMIT = 200;
// How long completion waits for columns it had to fetch; a slow answer completes without them.
const COLUMN_WAIT_MS = 1500;
const GLYPH_DELAY_MS = 100;
const GLYPH_BAND_LINES = 300;

function glyphHover(statement: EditorStatement): monaco.IMarkdownString {
  const sql =
    statement.sql.length > HOVER_SQL_LIMIT ? `${statement.sql.slice(0, HOVER_SQL_LIMIT)}...` : statement.sql;
  return { value: `**${translate('sqlEditor.runStatement')}**\n\n\`\`\`sql\n${sql}\n\`\`\`` };
}

interface FloatingButton {
  top: number;
  left: number;
}

export function SQLEditor(props: SQLEditorProps) {
  const tr = useT();
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  // Callbacks and the catalog are read through refs, so the editor is set up once per mount.
  const propsRef = useRef(props);
  const catalogIndex = useMemo(() => buildCatalogIndex(props.catalogTree), [props.catalogTree]);
  const indexRef = useRef(catalogIndex);
  useEffect(() => {
    propsRef.current = props;
    indexRef.current = catalogIndex;
  });
  const lastValue = useRef(props.value);
  const ownChange = useRef(false);
  const [floating, setFloating] = useState<FloatingButton | null>(null);

  useEffect(() => {
    const container = host.current;
    if (!container) return;
    const editor = monaco.editor.create(container, {
      value: propsRef.current.value,
      language: 'sql',
      theme: propsRef.current.theme === 'light' ? 'vs' : 'vs-dark',
      fontSize: 13,
      fontFamily:
        getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim() || undefined,
      fontLigatures: true,
      lineHeight: 22,
      minimap: { enabled: true, scale: 1, maxColumn: 80 },
      scrollBeyondLastLine: false,
      smoothScrolling: true,
      cursorBlinking: 'smooth',
      cursorSmoothCaretAnimation: 'on',
      renderLineHighlight: 'all',
      renderLineHighlightOnlyWhenFocus: false,
      padding: { top: 12, bottom: 12 },
      suggest: { showKeywords: true, showSnippets: true, showFunctions: true },
      quickSuggestions: true,
      wordWrap: 'on',
      bracketPairColorization: { enabled: true },
      guides: { bracketPairs: true, indentation: true },
      folding: true,
      foldingStrategy: 'indentation',
      formatOnPaste: true,
      tabSize: 4,
      insertSpaces: true,
      automaticLayout: true,
      glyphMargin: true,
    });
    editorRef.current = editor;
    const model = editor.getModel()!;
    let manualCompletion = false;
    let statements: EditorStatement[] = [];
    // Glyph decorations by statement text. Monaco moves a decoration with its line as text is
    // edited, so after a keystroke only the statement that changed needs a new glyph; setting
    // all of them again costs tens of milliseconds per key in a file of thousands of statements.
    let glyphIds = new Map<string, string[]>();
    // Only statements near the viewport carry a glyph (Monaco lays out every margin decoration
    // on each render); scrolling past the decorated band decorates the new one.
    let band = { first: 0, last: -1 };

    const decorateGlyphs = () => {
      const visible = editor.getVisibleRanges();
      const top = visible[0]?.startLineNumber ?? 1;
      const bottom = visible[visible.length - 1]?.endLineNumber ?? top;
      band = { first: top - GLYPH_BAND_LINES, last: bottom + GLYPH_BAND_LINES };
      const keep = new Map<string, string[]>();
      const added: monaco.editor.IModelDeltaDecoration[] = [];
      const addedKeys: string[] = [];
      for (const s of statements) {
        if (s.startLine < band.first || s.startLine > band.last) continue;
        const ids = glyphIds.get(s.sql);
        const reusable = ids?.findIndex(
          (id) => model.getDecorationRange(id)?.startLineNumber === s.startLine,
        );
        if (ids && reusable !== undefined && reusable >= 0) {
          const [id] = ids.splice(reusable, 1);
          keep.set(s.sql, [...(keep.get(s.sql) ?? []), id!]);
          continue;
        }
        added.push({
          range: new monaco.Range(s.startLine, 1, s.startLine, 1),
          options: { glyphMarginClassName: 'run-statement-glyph', glyphMarginHoverMessage: glyphHover(s) },
        });
        addedKeys.push(s.sql);
      }
      const stale = [...glyphIds.values()].flat();
      if (stale.length > 0 || added.length > 0) {
        const ids = editor.deltaDecorations(stale, added);
        ids.forEach((id, i) => keep.set(addedKeys[i]!, [...(keep.get(addedKeys[i]!) ?? []), id]));
      }
      glyphIds = keep;
    };

    const refreshGlyphs = () => {
      statements = splitEditorStatements(model.getValue());
      decorateGlyphs();
    };
    refreshGlyphs();

    // While typing goes on, the statements are split again once it pauses (and at once when a
    // glyph is clicked), not on every key.
    let glyphTimer: ReturnType<typeof setTimeout> | null = null;
    const scheduleGlyphs = () => {
      if (glyphTimer) clearTimeout(glyphTimer);
      glyphTimer = setTimeout(() => {
        glyphTimer = null;
        refreshGlyphs();
      }, GLYPH_DELAY_MS);
    };
    const flushGlyphs = () => {
      if (!glyphTimer) return;
      clearTimeout(glyphTimer);
      glyphTimer = null;
      refreshGlyphs();
    };

    const completion = monaco.languages.registerCompletionItemProvider('sql', {
      triggerCharacters: [' ', '.'],
      provideCompletionItems: async (m, position) => {
        const word = m.getWordUntilPosition(position);
        const range = new monaco.Range(
          position.lineNumber,
          word.startColumn,
          position.lineNumber,
          word.endColumn,
        );
        const manual = manualCompletion;
        manualCompletion = false;
        // Other editors (the diff view) share the language; only this model is answered here.
        if (m !== model) return { suggestions: [] };
        let index = indexRef.current;
        const { loadColumns, readCatalogTree } = propsRef.current;
        const missing = tablesWithoutColumns(m.getValue(), position.lineNumber, position.column, index);
        if (missing.length > 0 && loadColumns && readCatalogTree) {
          await Promise.race([
            loadColumns(missing),
            new Promise((resolve) => setTimeout(resolve, COLUMN_WAIT_MS)),
          ]);
          index = buildCatalogIndex(readCatalogTree());
        }
        const candidates = computeCompletions(
          m.getValue(),
          position.lineNumber,
          position.column,
          index,
          manual,
        );
        return {
          suggestions: candidates.map((c) => ({
            label: c.label,
            kind: KIND_MAP[c.kind],
            insertText: c.insertText,
            insertTextRules: c.insertAsSnippet
              ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet
              : undefined,
            range,
            detail: c.detail,
            documentation: candidateDocumentation(c),
            sortText: c.sortText,
          })),
        };
      },
    });

    const selectionText = () => {
      const selection = editor.getSelection();
      return selection && !selection.isEmpty() ? model.getValueInRange(selection) : '';
    };
    editor.addAction({
      id: 'execute-query',
      label: 'Execute Query',
      keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
      run: () => propsRef.current.onExecute(),
    });
    editor.addAction({
      id: 'execute-selection',
      label: 'Execute Selection',
      keybindings: [monaco.KeyMod.Shift | monaco.KeyCode.Enter],
      run: () => {
        const text = selectionText().trim();
        if (text) propsRef.current.onExecuteSQL?.(text);
      },
    });
    editor.addAction({
      id: 'save-file',
      label: 'Save File',
      keybindings: [monaco.KeyMod.Alt | monaco.KeyCode.KeyS],
      run: () => propsRef.current.onSave(),
    });
    editor.addAction({
      id: 'format-sql',
      label: 'Format SQL',
      keybindings: [monaco.KeyMod.Shift | monaco.KeyMod.Alt | monaco.KeyCode.KeyF],
      run: () => propsRef.current.onFormat(),
    });
    editor.addAction({
      id: 'trigger-completion',
      label: 'Trigger Completion',
      keybindings: [monaco.KeyMod.Alt | monaco.KeyCode.Space],
      run: () => {
        manualCompletion = true;
        editor.trigger('keyboard', 'editor.action.triggerSuggest', {});
      },
    });

    const changes = editor.onDidChangeModelContent(() => {
      const text = model.getValue();
      scheduleGlyphs();
      if (text === lastValue.current) return;
      ownChange.current = true;
      lastValue.current = text;
      propsRef.current.onChange(text);
      requestAnimationFrame(() => {
        ownChange.current = false;
      });
    });

    const scrolled = editor.onDidScrollChange(() => {
      const visible = editor.getVisibleRanges();
      const top = visible[0]?.startLineNumber ?? 1;
      const bottom = visible[visible.length - 1]?.endLineNumber ?? top;
      if (top - band.first < GLYPH_BAND_LINES / 3 || band.last - bottom < GLYPH_BAND_LINES / 3)
        decorateGlyphs();
    });

    const mouse = editor.onMouseDown((e) => {
      if (e.target.type !== monaco.editor.MouseTargetType.GUTTER_GLYPH_MARGIN) return;
      flushGlyphs();
      const line = e.target.position?.lineNumber;
      const statement = line ? statementAtLine(statements, line) : undefined;
      if (statement) propsRef.current.onExecuteSQL?.(statement.sql);
    });

    const reportCursor = () => {
      const at = editor.getPosition();
      useCursorStore.getState().setCursor(at?.lineNumber ?? 1, at?.column ?? 1);
    };
    reportCursor();
    const selection = editor.onDidChangeCursorSelection(() => {
      reportCursor();
      const sel = editor.getSelection();
      const text = selectionText();
      if (!sel || text.trim().length < 3 || !propsRef.current.onExecuteSQL) {
        setFloating(null);
        return;
      }
      const pos = editor.getScrolledVisiblePosition(sel.getPosition());
      const rect = container.getBoundingClientRect();
      if (!pos) return setFloating(null);
      const left = Math.max(rect.left + 10, Math.min(pos.left + rect.left + 10, rect.right - 130));
      setFloating({ top: pos.top + rect.top + 4, left });
    });

    // Alt+S saves while the editor has text focus, whatever the keyboard layout makes of Alt+S.
    const onKey = (event: KeyboardEvent) => {
      if (event.altKey && event.key.toLowerCase() === 's' && editor.hasTextFocus()) {
        event.preventDefault();
        propsRef.current.onSave();
      }
    };
    window.addEventListener('keydown', onKey);
    editor.focus();
    // Typed as the user typed it (auto-closing and all), so the change reaches the file as edits do.
    const early = propsRef.current.takeEarlyInput?.();
    if (early?.text) editor.trigger('keyboard', 'type', { text: early.text });
    if (early?.run) propsRef.current.onExecute();

    return () => {
      if (glyphTimer) clearTimeout(glyphTimer);
      window.removeEventListener('keydown', onKey);
      completion.dispose();
      changes.dispose();
      mouse.dispose();
      scrolled.dispose();
      selection.dispose();
      editor.dispose();
      editorRef.current = null;
    };
  }, []);

  useEffect(() => {
    monaco.editor.setTheme(props.theme === 'light' ? 'vs' : 'vs-dark');
  }, [props.theme]);

  // Text put into the file by another view (an insertion, a restore, a format) replaces the
  // editor's text, keeping the cursor and scroll position where they can be kept.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || ownChange.current || props.value === lastValue.current) return;
    const model = editor.getModel();
    if (!model) return;
    const position = editor.getPosition();
    const scrollTop = editor.getScrollTop();
    const scrollLeft = editor.getScrollLeft();
    lastValue.current = props.value;
    model.setValue(props.value);
    if (position) {
      const line = Math.min(position.lineNumber, model.getLineCount());
      editor.setPosition({
        lineNumber: line,
        column: Math.min(position.column, model.getLineMaxColumn(line)),
      });
    }
    editor.setScrollTop(scrollTop);
    editor.setScrollLeft(scrollLeft);
  }, [props.value]);

  const runSelection = () => {
    const editor = editorRef.current;
    const sel = editor?.getSelection();
    const text = sel && editor?.getModel()?.getValueInRange(sel);
    setFloating(null);
    if (text?.trim()) props.onExecuteSQL?.(text.trim());
  };

  return (
    <div className="sql-editor" data-testid="sql-editor">
      <div ref={host} className="sql-editor-host" />
      {floating && props.onExecuteSQL && (
        <button
          type="button"
          className="sql-run-selection"
          data-testid="run-selection-button"
          style={{ top: floating.top, left: floating.left }}
          title={tr('sqlEditor.runSelectionTitle')}
          onMouseDown={(e) => e.preventDefault()}
          onClick={runSelection}
        >
          {tr('sqlEditor.runSelection')} <span className="sql-run-selection-hint">⇧↵</span>
        </button>
      )}
    </div>
  );
}
