import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { resources } from '../../i18n/resources';
import { compileWarningText, readCompileErrors, readCompileWarnings } from './compileWarnings';

async function translator(lng: string) {
  const i18n = i18next.createInstance();
  await i18n.init({ lng, resources, interpolation: { escapeValue: false }, showSupportNotice: false });
  return i18n.getFixedT(lng, 'semanticCompile');
}

const noSql = {
  code: 'compile.queryWithoutSql',
  params: { query: 'q1' },
  message: 'Query q1 has no SQL to check',
};
const unknownMetric = {
  code: 'compile.unknownPreferredMetric',
  params: { playbook: 'Weekly', metric: 'gmv_x' },
  message: 'Playbook Weekly prefers an unknown metric gmv_x',
};

describe('compile warnings in the page language', () => {
  it.each([
    ['zh', { warningLines: [noSql], warnings: [noSql.message] }, ['验证查询 q1 没有可检查的 SQL']],
    ['en', { warningLines: [noSql] }, ['Verified query q1 has no SQL to check']],
    [
      'zh',
      { results: [{ warningLines: [unknownMetric] }, { warningLines: [noSql] }] },
      ['场景 Weekly 的首选指标 gmv_x 不存在', '验证查询 q1 没有可检查的 SQL'],
    ],
    // An older server sends only the texts; a code of another family never reaches other keys.
    ['zh', { warnings: ['Query q1 has no SQL to check', 7] }, ['Query q1 has no SQL to check']],
    ['en', { warningLines: [{ code: 'draft.tablesRead', params: {}, message: 'As sent' }] }, ['As sent']],
    ['en', { warningLines: [{ code: 'compile.somethingNew', params: {}, message: 'New' }] }, ['New']],
    ['en', null, []],
  ])('%s %j', async (lng, answer, expected) => {
    const t = await translator(lng);
    expect(readCompileWarnings(answer).map((l) => compileWarningText(l, (k, o) => t(k, o)))).toEqual(
      expected,
    );
  });
});

const metricFailed = {
  code: 'compile.metricFailed',
  params: { metric: 'gmv', error: 'no such column: amount_x' },
  message: 'Metric gmv: no such column: amount_x',
};
const queryFailed = {
  code: 'compile.queryFailed',
  params: { query: 'q1', error: 'no such table: ordrs' },
  message: 'Query q1: no such table: ordrs',
};

describe('compile errors in the page language', () => {
  it.each([
    [
      'zh',
      { errorLines: [metricFailed], errors: [metricFailed.message] },
      ['指标 gmv 计算失败：no such column: amount_x'],
    ],
    ['en', { errorLines: [metricFailed, queryFailed] }, [metricFailed.message, queryFailed.message]],
    [
      'zh',
      { errorLines: [{ code: 'compile.metricIncomplete', params: { metric: 'gmv' }, message: 'x' }] },
      ['指标 gmv 缺少关联表或表达式'],
    ],
    ['zh', { results: [{ errorLines: [queryFailed] }] }, ['验证查询 q1 执行失败：no such table: ordrs']],
    // A publish whose warehouse would not open, or an older server: the texts as they came.
    ['zh', { errors: ['Connection demo is not known'] }, ['Connection demo is not known']],
    ['en', { errors: [] }, []],
  ])('%s %j', async (lng, answer, expected) => {
    const t = await translator(lng);
    expect(readCompileErrors(answer).map((l) => compileWarningText(l, (k, o) => t(k, o)))).toEqual(expected);
  });
});
