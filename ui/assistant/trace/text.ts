import { isObject } from './json';

// Models often stream the same answer twice; a doubled text is shown once. Only whole lines
// count as halves: a plain "2020" or "哈哈" is a value of its own, not a repetition.
export function normaliseText(text: string): string {
  let lines = text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  while (lines.length >= 2 && lines.length % 2 === 0) {
    const half = lines.length / 2;
    const first = lines.slice(0, half);
    const second = lines.slice(half);
    if (first.some((line, i) => line !== second[i])) break;
    lines = first;
  }
  return lines.join('\n');
}

const FILLER_EXACT = new Set([
  '任务完成',
  '执行成功',
  '执行完成',
  '已完成',
  '完成',
  'success',
  'completed',
  'done',
  'task complete',
  '已生成最终总结',
  '已生成总结',
  '最终总结已生成',
  '生成最终总结',
  'summary generated',
  'final summary generated',
]);

const FILLER_PREFIXES = [
  '已识别为可直接执行的只读请求，正在调用',
  '正在处理请求',
  '正在理解需求并生成执行计划',
  'Direct Skill 执行完成',
  '*任务类型已锁定为',
  '*完成合同已建立',
  '*⚠️ 动作解析失败',
  '*🚫 ',
  '*⚠️ ',
  '*已从检查点恢复',
  '*已恢复执行',
  // The same notes of this workbench in English.
  'Processing the request',
  '*Task type locked as',
  '*Completion contract set',
  '*⚠️ Action parsing failed',
];

export function isFillerText(text: string): boolean {
  const core = normaliseText(text).replace(/[。！!？?]+$/u, '');
  if (core === '') return true;
  if (FILLER_EXACT.has(core.toLowerCase())) return true;
  if (core.toLowerCase().startsWith('direct skill execution:')) return true;
  return FILLER_PREFIXES.some((prefix) => core.startsWith(prefix));
}

export function pickMeaningfulText(...candidates: unknown[]): string | undefined {
  const texts = candidates
    .filter((c): c is string => typeof c === 'string')
    .map(normaliseText)
    .filter((t) => t !== '');
  return texts.find((t) => !isFillerText(t)) ?? texts[0];
}

const RESULT_FIELDS = [
  'finalSummary',
  'summary',
  'analysis_result',
  'analysisResult',
  'report',
  'report_content',
  'reportContent',
  'finalAnswer',
  'result',
  'keyFindings',
  'key_points',
  'findings',
];
const RESULT_FIELDS_WITH_MESSAGE = [...RESULT_FIELDS.slice(0, 9), 'message', ...RESULT_FIELDS.slice(9)];

export interface ResultTextOptions {
  // The server-view conversion also reads a `message` field after `result`.
  withMessage?: boolean;
}

export function resultValueText(value: unknown, options: ResultTextOptions = {}): string | undefined {
  if (typeof value === 'string') {
    const text = normaliseText(value);
    return text === '' || isFillerText(text) ? undefined : text;
  }
  if (Array.isArray(value)) {
    const lines = value
      .map((item) => resultValueText(item, options))
      .filter((t): t is string => t !== undefined)
      .map((t) => (t.startsWith('•') || t.startsWith('-') ? t : `• ${t}`));
    return lines.length > 0 ? lines.join('\n') : undefined;
  }
  if (isObject(value)) {
    const fields = options.withMessage ? RESULT_FIELDS_WITH_MESSAGE : RESULT_FIELDS;
    for (const field of fields) {
      if (value[field] !== undefined && value[field] !== null) {
        return resultValueText(value[field], options);
      }
    }
  }
  return undefined;
}

// The text of a run's completion payload: a text field when there is one, a plain string as it
// stands, nothing for a query result, and other objects as indented JSON.
export function completionText(value: unknown): string {
  const field = resultValueText(value);
  if (field !== undefined) return field;
  if (typeof value === 'string') return pickMeaningfulText(value) ?? '';
  if (isObject(value)) {
    if (value.type === 'query_result') return '';
    return JSON.stringify(value, null, 2);
  }
  return '';
}
