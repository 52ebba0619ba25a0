/** A statement as the editor's run glyphs see it; lines are 1-based and inclusive. */
export interface EditorStatement {
  sql: string;
  startLine: number;
  endLine: number;
}

/** SET statements of engine flags run together with the statement that follows them. */
export function isSetFlagStatement(sql: string): boolean {
  return /^SET\s+vexa\./i.test(sql.trim());
}

function onlyBlankOrComments(lines: readonly string[]): boolean {
  return lines.every((l) => {
    const t = l.trim();
    return t === '' || t.startsWith('--');
  });
}

export function splitEditorStatements(text: string): EditorStatement[] {
  const lines = text.split('\n');
  const raw: EditorStatement[] = [];
  let open: { start: number; lines: string[] } | null = null;
  lines.forEach((line, i) => {
    const trimmed = line.trim();
    if (!open) {
      if (trimmed === '' || trimmed.startsWith('--')) return;
      open = { start: i + 1, lines: [] };
    }
    open.lines.push(line);
    if (trimmed.endsWith(';')) {
      if (!onlyBlankOrComments(open.lines))
        raw.push({ sql: open.lines.join('\n'), startLine: open.start, endLine: i + 1 });
      open = null;
    }
  });
  const rest = open as { start: number; lines: string[] } | null;
  if (rest && !onlyBlankOrComments(rest.lines)) {
    raw.push({ sql: rest.lines.join('\n'), startLine: rest.start, endLine: lines.length });
  }

  const merged: EditorStatement[] = [];
  let held: EditorStatement[] = [];
  for (const statement of raw) {
    if (isSetFlagStatement(statement.sql)) {
      held.push(statement);
      continue;
    }
    if (held.length > 0) {
      merged.push({
        sql: [...held.map((h) => h.sql), statement.sql].join('\n'),
        startLine: held[0]!.startLine,
        endLine: statement.endLine,
      });
      held = [];
    } else {
      merged.push(statement);
    }
  }
  merged.push(...held);
  return merged;
}

/** The statement whose lines include the given 1-based line, if any. */
export function statementAtLine(
  statements: readonly EditorStatement[],
  line: number,
): EditorStatement | undefined {
  return statements.find((s) => line >= s.startLine && line <= s.endLine);
}
