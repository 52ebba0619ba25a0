import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { i18n } from './index';
import { displayDetailText, displayServerText } from './serverTexts';

describe('displayServerText in English', () => {
  beforeAll(async () => {
    await i18n.changeLanguage('en-US');
  });
  afterAll(async () => {
    await i18n.changeLanguage('zh-CN');
  });

  it.each([
    ['fixed step name', '完成任务总结', 'Summarise the task'],
    ['run stopped by the user', '任务已被用户停止。', 'The task was stopped by the user.'],
    ['route reason', '目标需要多步分析', 'The goal needs a multi-step analysis'],
    ['query of a table', '查询 sales.orders 表返回 12 行', 'Query of table sales.orders returned 12 rows'],
    ['query without a table', '查询 数据返回 3 行', 'Query of the data returned 3 rows'],
    ['schema of a table', '已获取 orders 表结构', 'Got the structure of table orders'],
    ['named chart', '已生成图表「订单状态」', 'Generated the chart "订单状态"'],
    ['report path', '报告已保存到 reports/a.md', 'Report saved to reports/a.md'],
    ['provenance link', '支持', 'supports'],
    [
      'result with its row count',
      '查询 orders 表返回 5 行（5 行）',
      'Query of table orders returned 5 rows (5 rows)',
    ],
    // Texts the server does not fix (a model's words, a near miss) stay as they came.
    ['model text', '订单在周末更多', '订单在周末更多'],
    ['near miss', '查询 orders 表返回很多行', '查询 orders 表返回很多行'],
  ])('%s', (_what, text, expected) => {
    expect(displayServerText(text)).toBe(expected);
  });
});

describe('displayServerText in Chinese', () => {
  it('shows the fixed texts as the server wrote them', async () => {
    await i18n.changeLanguage('zh-CN');
    for (const text of [
      '完成任务总结',
      '查询 orders 表返回 5 行',
      '已返回项目表列表（4 张表）',
      '任务已停止。',
      '查询 orders 表返回 5 行（5 行）',
    ]) {
      expect(displayServerText(text)).toBe(text);
    }
  });
});

// What a run's findings carry, as the server sends them: the text and, beside it, its code.
const CODED_FINDINGS: [string, unknown, unknown, string | string[]][] = [
  [
    'lint warnings, one code per warning',
    [
      '大表 orders（120000 行）的查询没有 LIMIT，结果最多返回 1000 行',
      '分区表 events 没有分区过滤（分区列 ds），会扫描全部分区',
    ],
    [
      { code: 'guard.largeWithoutLimit', params: { table: 'orders', rows: '120000' } },
      { code: 'guard.partitionUnfiltered', params: { table: 'events', columns: 'ds' } },
    ],
    [
      'The query of large table orders (120000 rows) has no LIMIT; at most 1000 rows are returned',
      'Partitioned table events is read without a partition filter (partition columns ds), so every partition is scanned',
    ],
  ],
  [
    'an empty result',
    '查询返回 0 行：请检查过滤条件（取值、大小写、日期格式）后改写重试',
    { code: 'guard.emptyResult', params: {} },
    'The query returned 0 rows: check the filter conditions (values, case, date format), then rewrite and retry',
  ],
  [
    'missing deliverables, named by their codes',
    '任务需要产出：分析报告、可视化图表，请继续执行相关步骤。',
    {
      code: 'guard.needDeliverables',
      params: {
        items: [
          { code: 'guard.deliverable', params: { code: 'REPORT' } },
          { code: 'guard.deliverable', params: { code: 'CHART' } },
        ],
      },
    },
    'The task must produce: analysis report, chart. Please go on with the steps for it.',
  ],
  [
    'missing evidence, joined as the server joins it',
    '任务还缺证据：至少一条支撑结论的工具执行结果；至少一条有数据的查询结果。',
    {
      code: 'guard.needEvidence',
      params: { items: [{ code: 'guard.evidenceAnyResult' }, { code: 'guard.evidenceQueryRows' }] },
    },
    'The task still lacks evidence: at least one tool result the conclusion rests on; at least one query result with rows.',
  ],
  [
    'a fatal stop with its count',
    '同一条 SQL 已连续失败 3 次，继续重试没有意义',
    { code: 'guard.sameSqlFailed', params: { count: 3 } },
    'The same SQL has failed 3 times in a row; retrying it is pointless',
  ],
  [
    'an unknown code keeps the text',
    '服务器的新提示',
    { code: 'guard.somethingNew', params: {} },
    '服务器的新提示',
  ],
];

describe('coded texts of a run’s findings', () => {
  afterAll(async () => {
    await i18n.changeLanguage('zh-CN');
  });

  it.each(CODED_FINDINGS)('%s', async (_what, text, code, english) => {
    await i18n.changeLanguage('en-US');
    expect(displayDetailText(text, code)).toEqual(english);
    // The Chinese wording of a code is the server's own text, and so is the text alone.
    await i18n.changeLanguage('zh-CN');
    expect(displayDetailText(text, code)).toEqual(text);
    expect(displayDetailText(text, undefined)).toEqual(text);
  });

  it('words the server’s texts without their codes too (findings kept by older servers)', async () => {
    await i18n.changeLanguage('en-US');
    expect(
      displayServerText('查询结果异常: 查询返回 0 行：请检查过滤条件（取值、大小写、日期格式）后改写重试'),
    ).toMatch(/^[^\u4e00-\u9fff]*The query returned 0 rows/);
    expect(displayServerText('守卫终止: 同一条 SQL 已连续失败 3 次，继续重试没有意义')).not.toMatch(
      /[\u4e00-\u9fff]/,
    );
    expect(displayServerText('检测到停滞：重复调用 listTables')).not.toMatch(/[\u4e00-\u9fff]/);
  });

  it('words the notes of a message and leaves the model’s words alone', async () => {
    await i18n.changeLanguage('en-US');
    const content =
      '订单在周末更多。\n\n*⏸️ 任务需要产出：分析报告，请继续执行相关步骤。（已尝试 finish 2 次）*';
    expect(displayServerText(content)).toBe(
      '订单在周末更多。\n\n*⏸️ The task must produce: analysis report. Please go on with the steps for it.' +
        displayServerText('（已尝试 finish 2 次）') +
        '*',
    );
    expect(displayServerText('*步骤 2 已自动跳过*')).toBe(`*${displayServerText('步骤 2 已自动跳过')}*`);
    expect(displayServerText('*步骤 2 已自动跳过*')).not.toMatch(/[\u4e00-\u9fff]/);
  });
});
