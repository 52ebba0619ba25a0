import { useEffect, useState } from 'react';
import { themeAppearance, useThemeStore } from '../../workbench/state/themeStore';

/**
 * A read-only SQL pane (font 13, no minimap, line numbers, word wrap). Monaco comes from the
 * editor's own lazy chunk, so a history tab opened before any editor still gets it.
 */
export function useMonacoReadOnly(sql: string): [(el: HTMLDivElement | null) => void, boolean] {
  const [host, setHost] = useState<HTMLDivElement | null>(null);
  const [ready, setReady] = useState(false);
  const dark = useThemeStore((s) => themeAppearance(s.theme)) === 'dark';
  useEffect(() => {
    if (!host) return;
    let disposed = false;
    let dispose: (() => void) | null = null;
    import('../editor/monaco')
      .then(({ monaco }) => {
        if (disposed) return;
        const editor = monaco.editor.create(host, {
          value: sql,
          language: 'sql',
          readOnly: true,
          fontSize: 13,
          minimap: { enabled: false },
          lineNumbers: 'on',
          wordWrap: 'on',
          scrollBeyondLastLine: false,
          automaticLayout: true,
          theme: dark ? 'vs-dark' : 'vs',
        });
        dispose = () => editor.dispose();
        setReady(true);
      })
      .catch((error: unknown) => console.warn('The read-only SQL pane could not load the editor:', error));
    return () => {
      disposed = true;
      dispose?.();
    };
  }, [host, sql, dark]);
  return [setHost, ready];
}
