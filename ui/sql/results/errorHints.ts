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
  'VEXA-0130071': ['检查表名是否正确', '确认是否有该表的访问权限', '验证项目名称是否正确'],
  'VEXA-0420095': ['检查SQL语法是否正确', '确认函数名和参数是否正确', '验证数据类型是否匹配'],
  'VEXA-0410011': ['检查列名是否正确', '确认表结构中是否存在该列', '验证别名使用是否正确'],
};

const GENERIC_HINTS: readonly string[] = [
  '仔细检查错误信息中的具体描述',
  '验证SQL语句的语法和逻辑',
  '确认所有引用的对象都存在且可访问',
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
  return { known, code, hints: code ? (HINTS_BY_CODE[code] ?? GENERIC_HINTS) : [] };
}
