/** True for a `SET vexa.…` flag statement, which only changes how the next statement runs. */
export function isSetFlagStatement(statement: string): boolean {
  return /^SET\s+vexa\./i.test(statement.trim());
}

/**
 * Cuts a script into the statements to run, each ending with ";". Comments are dropped; a ";"
 * inside single quotes does not end a statement (double quotes and backticks get no special
 * treatment). Leading flag statements are merged into the statement they apply to.
 */
export function splitScript(script: string): string[] {
  const statements: string[] = [];
  let current = '';
  const keep = () => {
    const text = current.trim();
    if (text) statements.push(`${text};`);
    current = '';
  };
  let i = 0;
  scan: while (i < script.length) {
    const c = script[i];
    const next = script[i + 1];
    if (c === '-' && next === '-') {
      const end = script.indexOf('\n', i + 2);
      if (end < 0) break scan;
      i = end + 1;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = script.indexOf('*/', i + 2);
      if (end < 0) break scan;
      i = end + 2;
      continue;
    }
    if (c === "'") {
      let j = i + 1;
      while (j < script.length) {
        if (script[j] === "'") {
          if (script[j + 1] === "'") {
            j += 2;
            continue;
          }
          break;
        }
        j += 1;
      }
      current += script.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    if (c === ';') {
      keep();
      i += 1;
      continue;
    }
    current += c;
    i += 1;
  }
  keep();

  const merged: string[] = [];
  let held: string[] = [];
  for (const statement of statements) {
    if (isSetFlagStatement(statement)) {
      held.push(statement);
      continue;
    }
    merged.push(held.length ? [...held, statement].join('\n') : statement);
    held = [];
  }
  merged.push(...held);
  return merged;
}
