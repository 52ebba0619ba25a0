import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { i18n } from './index';
import { displayServerText } from './serverTexts';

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
