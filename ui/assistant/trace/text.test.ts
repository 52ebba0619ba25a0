import { describe, expect, it, beforeAll } from 'vitest';
import { completionText, isFillerText, normaliseText, pickMeaningfulText, resultValueText } from './text';
import { i18n } from '../../i18n';

// The expectations are the Chinese texts.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('normaliseText', () => {
  it.each([
    ['  a \r\n\r\n b  ', 'a\nb'],
    ['完成\n完成', '完成'],
    ['完成\n\n完成', '完成'],
    ['a\nb\na\nb', 'a\nb'],
    ['x\nx\nx\nx', 'x'],
    // halves that are not separated by a line break are a value of their own
    ['2020', '2020'],
    ['哈哈', '哈哈'],
    ['abab', 'abab'],
    ['a\nb\nc', 'a\nb\nc'],
  ])('%j → %j', (input, expected) => {
    expect(normaliseText(input)).toBe(expected);
  });
});

describe('isFillerText', () => {
  it.each([
    ['任务完成。', true],
    ['完成\n完成', true],
    ['Done!', true],
    ['  ', true],
    ['Final summary generated', true],
    ['正在处理请求…', true],
    ['direct skill execution: executeQuery', true],
    ['*⚠️ 动作解析失败，重试', true],
    ['*🚫 已拦截', true],
    ['订单共 10 行，金额合计 300', false],
    ['2020', false],
    ['完成度 80%', false],
  ])('%j → %s', (text, filler) => {
    expect(isFillerText(text)).toBe(filler);
  });
});

describe('pickMeaningfulText', () => {
  it.each([
    [['完成', 42, '  ', '共 3 个订单'], '共 3 个订单'],
    [['完成', '执行成功'], '完成'],
    [[undefined, null], undefined],
    [['a\na'], 'a'],
  ])('%j → %j', (candidates, expected) => {
    expect(pickMeaningfulText(...candidates)).toBe(expected);
  });
});

describe('result texts', () => {
  it('reads lists as bullets and objects by their first text field', () => {
    expect(resultValueText(['一', '- 二', '•三'])).toBe('• 一\n- 二\n•三');
    expect(resultValueText({ report: '报告', result: 'x' })).toBe('报告');
    expect(resultValueText({ keyFindings: ['增长', '下降'] })).toBe('• 增长\n• 下降');
    expect(resultValueText({ message: 'm' })).toBeUndefined();
    expect(resultValueText({ message: 'm' }, { withMessage: true })).toBe('m');
    expect(resultValueText('任务完成')).toBeUndefined();
  });

  it('gives completion payloads a text', () => {
    expect(completionText({ finalAnswer: '答案' })).toBe('答案');
    expect(completionText('完成')).toBe('完成');
    expect(completionText({ type: 'query_result', columns: [] })).toBe('');
    expect(completionText({ total: 3 })).toBe('{\n  "total": 3\n}');
  });
});
