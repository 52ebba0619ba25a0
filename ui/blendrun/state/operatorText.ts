import type { OperatorParam, OperatorRecord } from './types';

/**
 * The texts of an operator in the page's language. Built-in operators carry both languages; a
 * custom operator has what its author wrote, so the other language is the fallback, and its id
 * is the last resort for a name.
 */
function pick(english: boolean, cn: unknown, en: unknown): string {
  const first = english ? en : cn;
  const second = english ? cn : en;
  if (typeof first === 'string' && first) return first;
  if (typeof second === 'string' && second) return second;
  return '';
}

export function isEnglish(language: string): boolean {
  return !language.toLowerCase().startsWith('zh');
}

export function operatorName(op: OperatorRecord, language: string): string {
  return pick(isEnglish(language), op.name_cn, op.name_en) || op.id;
}

/** The shown name of an operator's group; the raw category key when neither name is given. */
export function categoryName(op: OperatorRecord, language: string): string {
  return pick(isEnglish(language), op.category_cn, op.category_en) || op.category || 'other';
}

export function operatorDescription(op: OperatorRecord, language: string): string {
  return pick(isEnglish(language), op.description_cn, op.description);
}

export function paramLabel(p: OperatorParam, language: string): string {
  return pick(isEnglish(language), p.label, p.label_en) || p.name;
}

export function optionLabel(
  o: { value: string; label?: string; label_en?: string },
  language: string,
): string {
  return pick(isEnglish(language), o.label, o.label_en) || o.value;
}

/** Whether a search text matches the operator in either language, or its function name. */
export function operatorMatches(op: OperatorRecord, search: string): boolean {
  const q = search.toLowerCase();
  if (!q) return true;
  return [op.name_cn, op.name_en, op.description, op.description_cn, op.udf_name].some(
    (x) => typeof x === 'string' && x.toLowerCase().includes(q),
  );
}
