import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { MessageBubble } from '../../components/MessageBubble';
import { ResultTable } from './ResultTable';
import { applyTraceEvent, initialProjection, type TraceEvent } from '../../trace/project';
import { emptyTrace } from '../../trace/types';
import { archiveView } from '../archive';
import { acceptanceReport } from './AgentCards';
import { ChartCard, InsertSqlContext, MarkdownCard, SnippetSearchCard } from './ResultCards';
import { TraceView } from './TraceView';

afterEach(cleanup);
// The trace views speak the system's own (Chinese) texts; the checks read those.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function traceOf(events: TraceEvent[]) {
  return events.reduce(
    (state, event, i) => applyTraceEvent(state, event, 1000 + i * 10),
    initialProjection(emptyTrace('executing')),
  ).trace;
}

describe('result cards', () => {
  it.each([
    ['no rows', { chartType: 'bar', xAxis: 'a', yAxis: ['b'], config: {}, columns: ['a', 'b'], rows: [] }],
    ['one column', { chartType: 'bar', xAxis: 'a', yAxis: ['a'], config: {}, columns: ['a'], rows: [[1]] }],
  ])('a chart with %s says the data is missing', (_name, payload) => {
    render(<ChartCard payload={payload} />);
    expect(screen.getByTestId('agent-chart-short').textContent).toContain('图表数据不足');
  });

  it('hands a chart with data to the chart builder', async () => {
    render(
      <ChartCard
        payload={{
          chartType: 'line',
          xAxis: 'day',
          yAxis: ['n'],
          config: {},
          columns: [
            { name: 'day', type: 'STRING' },
            { name: 'n', type: 'BIGINT' },
          ],
          rows: [{ day: 'd1', n: 3 }],
        }}
      />,
    );
    const builder = await screen.findByTestId('chart-builder', undefined, { timeout: 10_000 });
    expect(builder.getAttribute('data-chart-type')).toBe('line');
  });

  it('renders Markdown content without raw HTML', () => {
    const { container } = render(
      <MarkdownCard payload={{ markdown: '## 结论\n\n**增长** <img src=x onerror=alert(1)>' }} />,
    );
    expect(container.querySelector('h2')?.textContent).toBe('结论');
    expect(container.querySelector('strong')?.textContent).toBe('增长');
    expect(container.querySelector('img')).toBeNull();
  });

  it('lists snippet matches with their source, purpose and SQL', () => {
    render(
      <SnippetSearchCard
        payload={{
          results: [
            {
              id: 's1',
              snippetName: '日活',
              filePath: 'metrics/dau.sql',
              description: '统计日活',
              matchReason: 'name',
              sqlPreview: 'SELECT 1',
            },
          ],
        }}
      />,
    );
    const hit = screen.getByTestId('agent-snippet-hit');
    expect(hit.textContent).toContain('来源: metrics/dau.sql');
    expect(hit.textContent).toContain('用途: 统计日活');
    expect(hit.textContent).toContain('SELECT 1');
    expect(hit.textContent).toContain('复制完整 SQL');
  });
});

describe('archive cards', () => {
  it('cuts an archive entry at 4000 characters and says how much was left out', () => {
    const view = archiveView('readSessionArchive', {
      rawResult: { category: 'queryResults', ref: 'q1', content: 'x'.repeat(5000) },
    });
    expect(view).toMatchObject({ kind: 'read', category: 'queryResults', ref: 'q1', truncated: 1000 });
    expect(view?.kind === 'read' && view.content.length).toBe(4000);
  });

  it.each([
    [
      'plan',
      {
        plan: {
          id: 'p1',
          steps: Array.from({ length: 22 }, (_, i) => ({ tool: 't', description: `s${i}` })),
        },
      },
      { kind: 'plan', planId: 'p1', stepCount: 22, more: 2 },
    ],
    ['listSessionArchive', {}, { kind: 'list', category: 'all', empty: true }],
    [
      'grepSessionArchive',
      { category: 'messages', pattern: 'err', matches: [{ ref: 'm1', line: 3, snippet: 'error' }] },
      { kind: 'grep', total: 1, matches: ['m1:3 error'], more: 0 },
    ],
  ])('%s', (tool, rawResult, expected) => {
    expect(archiveView(tool, { rawResult })).toMatchObject(expected);
  });

  it('reads a result given as JSON text', () => {
    expect(archiveView('listSessionArchive', { resultSummary: '{"messages": 4}' })).toMatchObject({
      messages: 4,
      empty: false,
    });
  });
});

describe('acceptance report', () => {
  it('takes the summary, items, artifacts and risks from the request', () => {
    const report = acceptanceReport({
      id: 'c',
      sessionId: 's',
      tool: 'finish',
      type: 'acceptance_required',
      message: '备用摘要',
      args: {
        completedItems: ['查询', '图表'],
        pendingItems: ['报告'],
        artifacts: [{ type: 'chart', summary: '已生成图表' }, { type: 'link' }],
        risks: ['写操作'],
      },
    });
    expect(report).toEqual({
      summary: '备用摘要',
      completed: ['查询', '图表'],
      pending: ['报告'],
      total: 3,
      artifacts: ['已生成图表', 'link'],
      risks: ['写操作'],
    });
  });
});

describe('trace view from run events', () => {
  const events: TraceEvent[] = [
    {
      type: 'task_type_changed',
      data: {
        taskType: 'B',
        workflow: 'MULTI_STEP_ANALYSIS',
        completionPolicy: 'REPORT_REQUIRED',
        primaryIntent: 'ANALYZE',
        deliverables: ['REPORT', 'CHART'],
        evidenceRequirement: 'BASIC',
        mutationRisk: 'APPROVAL_REQUIRED',
        profile: { loopBudget: { maxIterations: 30 }, confidence: 0.82 },
      },
    },
    { type: 'completion_guard_blocked', data: { missingDeliverables: ['REPORT'], attempts: 1 } },
    { type: 'progress_updated', data: { completedSteps: 1, totalSteps: 3, noProgressTurns: 2 } },
    {
      type: 'plan',
      data: {
        plan: { steps: [{ id: 's1', description: '统计', tool: 'executeQuery' }] },
        timings: { llmPlanMs: 120, totalMs: 200 },
      },
    },
  ];

  it('shows the task type and, opened, the diagnostics with their details', () => {
    render(<TraceView trace={traceOf(events)} defaultOpen hideSummary={false} />);
    const card = screen.getByTestId('agent-task-type');
    expect(card.textContent).toContain('分析任务');
    expect(card.textContent).toContain('这是一个分析任务，需要多步分析后形成结论，完成条件是需要分析报告');
    expect(card.textContent).toContain('● 分析（主意图）');
    expect(card.textContent).toContain('置信度: 82%');
    expect(card.textContent).toContain('最多 30 轮');
    expect(card.textContent).toContain('当前缺失: 分析报告');
    const toggle = screen.getByTestId('agent-diagnostics-toggle');
    expect(toggle.textContent).toContain('3');
    expect(toggle.querySelector('.agent-severity-warning')).not.toBeNull();
    fireEvent.click(toggle);
    const list = screen.getByTestId('agent-diagnostics');
    expect(list.textContent).toContain('LLM Planning120ms');
    expect(list.textContent).toContain('完成条件未满足（已尝试 finish 1 次）');
    expect(list.textContent).toContain('缺失产物REPORT');
    expect(list.textContent).toContain('连续无进展轮次2');
    expect(
      screen.getAllByTestId('agent-diagnostic').map((d) => d.querySelector('.agent-badge')?.textContent),
    ).toEqual(['信息', '警告', '警告']);
  });
});

describe('a trace on screen during a language switch', () => {
  afterEach(async () => {
    await act(() => i18n.changeLanguage('zh-CN'));
  });

  it('re-words its steps, diagnostics and their coded details', async () => {
    const trace = traceOf([
      {
        type: 'tool_call',
        data: { id: 'c1', tool: 'executeQuery', args: { sql: 'SELECT * FROM orders' }, stepIndex: 0 },
      },
      {
        type: 'sql_lint_warnings',
        data: {
          tool: 'executeQuery',
          count: 1,
          warnings: ['大表 orders（120000 行）的查询没有 LIMIT，结果最多返回 1000 行'],
          textCodes: {
            warnings: [{ code: 'guard.largeWithoutLimit', params: { table: 'orders', rows: '120000' } }],
          },
        },
      },
      {
        type: 'result_assessment_block',
        data: {
          tool: 'executeQuery',
          deferredAction: 'rewrite_query',
          reason: '查询返回 0 行：请检查过滤条件（取值、大小写、日期格式）后改写重试',
          textCodes: { reason: { code: 'guard.emptyResult', params: {} } },
        },
      },
    ]);
    render(<TraceView trace={trace} defaultOpen hideSummary={false} />);
    fireEvent.click(screen.getByTestId('agent-diagnostics-toggle'));
    const view = screen.getByTestId('agent-trace');
    expect(view.textContent).toContain('查询 orders 表');
    expect(view.textContent).toContain('SQL 预检警告 (1 条)');
    expect(view.textContent).toContain('大表 orders（120000 行）的查询没有 LIMIT');
    expect(view.textContent).not.toContain('textCodes');

    await act(() => i18n.changeLanguage('en-US'));
    const english = screen.getByTestId('agent-trace').textContent ?? '';
    expect(english).toContain('Query table orders');
    expect(english).toContain('The query of large table orders (120000 rows) has no LIMIT');
    expect(english).toContain('The query returned 0 rows');
    // Only the SQL and the table name the user's data gave are left as they came.
    expect(english.replace(/SELECT \* FROM orders/g, '')).not.toMatch(/[\u4e00-\u9fff]/);
  });
});

describe('SQL from a result into the editor', () => {
  it('a table card with SQL hands it over; without the callback there is no button', () => {
    const insert = vi.fn();
    const payload = { columns: ['id'], rows: [[1]], sql: '  SELECT id FROM t  ' };
    render(
      <InsertSqlContext.Provider value={insert}>
        <ResultTable payload={payload} />
      </InsertSqlContext.Provider>,
    );
    fireEvent.click(screen.getByTestId('agent-table-insert-sql'));
    expect(insert).toHaveBeenCalledWith('SELECT id FROM t');
    cleanup();
    render(<ResultTable payload={payload} />);
    expect(screen.queryByTestId('agent-table-insert-sql')).toBeNull();
  });

  it('a message query result shows a preview and hands its SQL over', () => {
    const insert = vi.fn();
    const rows = Array.from({ length: 5 }, (_, i) => ({ a: i, b: null }));
    render(
      <MessageBubble
        message={{
          id: 'm',
          role: 'assistant',
          content: '',
          timestamp: 0,
          queryResult: {
            columns: [{ name: 'a' }, { name: 'b' }],
            rows,
            rowCount: 5,
            sql: 'SELECT a, b FROM t',
          },
        }}
        onInsertSql={insert}
      />,
    );
    const card = screen.getByTestId('ai-query-result');
    expect(card.querySelectorAll('tbody tr')).toHaveLength(3);
    expect(card.textContent).toContain('还有 2 行...');
    expect(card.textContent).toContain('-');
    fireEvent.click(screen.getByTestId('ai-query-insert-sql'));
    expect(insert).toHaveBeenCalledWith('SELECT a, b FROM t');
  });
});
