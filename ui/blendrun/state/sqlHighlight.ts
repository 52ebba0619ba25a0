/** The kinds of pieces a shown SQL text is cut into for colouring. */
export type SqlTokenKind =
  'comment' | 'string' | 'number' | 'null' | 'keyword' | 'function' | 'identifier' | 'operator' | 'plain';

export interface SqlToken {
  kind: SqlTokenKind;
  text: string;
}

const KEYWORDS = new Set([
  // standard SQL
  'select',
  'from',
  'where',
  'and',
  'or',
  'not',
  'in',
  'is',
  'as',
  'on',
  'join',
  'left',
  'right',
  'inner',
  'outer',
  'full',
  'cross',
  'group',
  'by',
  'order',
  'having',
  'limit',
  'offset',
  'union',
  'all',
  'distinct',
  'case',
  'when',
  'then',
  'else',
  'end',
  'insert',
  'into',
  'values',
  'update',
  'set',
  'delete',
  'create',
  'table',
  'temporary',
  'temp',
  'drop',
  'alter',
  'add',
  'column',
  'columns',
  'if',
  'exists',
  'with',
  'asc',
  'desc',
  'like',
  'between',
  'true',
  'false',
  'view',
  'primary',
  'key',
  'default',
  'begin',
  'commit',
  'rollback',
  'merge',
  'using',
  'matched',
  // the warehouse's own
  'overwrite',
  'partition',
  'partitioned',
  'lifecycle',
  'comment',
  'tblproperties',
  'stored',
  'clustered',
  'sorted',
  'buckets',
  'lateral',
  'explode',
  'function',
  'resource',
  'project',
  'schema',
  'transactional',
  // types
  'string',
  'binary',
  'blob',
  'bigint',
  'int',
  'integer',
  'smallint',
  'tinyint',
  'double',
  'float',
  'decimal',
  'boolean',
  'date',
  'datetime',
  'timestamp',
  'varchar',
  'char',
  'array',
  'map',
  'struct',
  'json',
]);

const FUNCTIONS = new Set([
  'count',
  'sum',
  'avg',
  'min',
  'max',
  'coalesce',
  'nvl',
  'concat',
  'substr',
  'substring',
  'length',
  'lower',
  'upper',
  'trim',
  'cast',
  'to_char',
  'to_date',
  'getdate',
  'datediff',
  'dateadd',
  'row_number',
  'rank',
  'md5',
  'base64',
  'unbase64',
  'get_json_object',
  'split',
  'regexp_replace',
  'regexp_extract',
  'ai_generate',
  'ml_predict',
  // Blendrun's operators
  'image_enhance',
  'image_compose',
  'image_process_udf',
  'image_tag',
  'image_analysis',
  'pdf_extract',
  'excel_read',
  'jieba_cut',
]);

const OPERATOR_CHARS = '=<>!+-*/%|&^~(),;.';

/** Cuts SQL into coloured pieces; the pieces joined give the text back unchanged. */
export function tokenizeSql(sql: string): SqlToken[] {
  const out: SqlToken[] = [];
  const push = (kind: SqlTokenKind, text: string) => {
    const last = out[out.length - 1];
    if (last && last.kind === kind && kind === 'plain') last.text += text;
    else out.push({ kind, text });
  };
  let i = 0;
  while (i < sql.length) {
    const c = sql.charAt(i);
    if (c === '-' && sql[i + 1] === '-') {
      const end = sql.indexOf('\n', i);
      const stop = end < 0 ? sql.length : end;
      push('comment', sql.slice(i, stop));
      i = stop;
    } else if (c === "'" || c === '"' || c === '`') {
      // A quoted text ends at the matching quote; a doubled quote stays inside it.
      let j = i + 1;
      while (j < sql.length) {
        if (sql[j] === '\\' && c !== '`') j += 2;
        else if (sql[j] === c && sql[j + 1] === c) j += 2;
        else if (sql[j] === c) break;
        else j += 1;
      }
      const text = sql.slice(i, Math.min(j + 1, sql.length));
      push(c === '`' ? 'identifier' : 'string', text);
      i += text.length;
    } else if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(sql[i + 1] ?? ''))) {
      const m = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(sql.slice(i));
      const text = m?.[0] ?? c;
      push('number', text);
      i += text.length;
    } else if (/[A-Za-z_]/.test(c)) {
      const word = /^[A-Za-z_][A-Za-z0-9_]*/.exec(sql.slice(i))?.[0] ?? c;
      const lower = word.toLowerCase();
      let k = i + word.length;
      while (sql[k] === ' ' || sql[k] === '\t') k += 1;
      const called = sql[k] === '(';
      if (lower === 'null') push('null', word);
      else if (FUNCTIONS.has(lower) || (called && !KEYWORDS.has(lower))) push('function', word);
      else if (KEYWORDS.has(lower)) push('keyword', word);
      else push('plain', word);
      i += word.length;
    } else if (OPERATOR_CHARS.includes(c)) {
      push('operator', c);
      i += 1;
    } else {
      push('plain', c);
      i += 1;
    }
  }
  return out;
}
