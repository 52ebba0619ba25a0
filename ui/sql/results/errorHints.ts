import { translate } from '../../i18n';

/** Error texts that the error view explains with hints and the AI-analysis button. */
const KNOWN_PATTERNS: readonly RegExp[] = [
  /VEXA-\d{4}/,
  /FAILED: SemanticAnalysisException/,
  /FAILED: VEXA-/,
  /Invalid parameter in request/,
  /Access denied/,
  /Project not found/,
  /Table not found/,
  /Column not found/,
];

const HINTS_BY_CODE: Record<string, readonly string[]> = {
  'VEXA-0130071': ['errorHint.tableName', 'errorHint.tableAccess', 'errorHint.projectName'],
  'VEXA-0420095': ['errorHint.syntax', 'errorHint.functions', 'errorHint.types'],
  'VEXA-0410011': ['errorHint.columnName', 'errorHint.columnExists', 'errorHint.aliases'],
};

const GENERIC_HINTS: readonly string[] = [
  'errorHint.readMessage',
  'errorHint.checkLogic',
  'errorHint.objectsExist',
];

export interface ErrorAdvice {
  /** Whether the text is a warehouse error the view knows how to explain. */
  known: boolean;
  code: string | null;
  hints: readonly string[];
}

export function adviseOnError(text: string): ErrorAdvice {
  const known = KNOWN_PATTERNS.some((p) => p.test(text));
  const code = /VEXA-\d+/.exec(text)?.[0] ?? null;
  if (!known) return { known, code, hints: [] };
  return {
    known,
    code,
    hints: (code ? (HINTS_BY_CODE[code] ?? GENERIC_HINTS) : []).map((key) => translate(key)),
  };
}
