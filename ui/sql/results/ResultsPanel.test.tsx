import { afterEach, beforeEach, describe, expect, it, vi, beforeAll } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useTabStore } from '../../workbench/state/tabStore';
import type { ResultColumn, ResultRow } from '../execution/executeSql';
import type { ExecutionRecord, QueryResult } from '../state/queryExecutionStore';
import { registerCellRenderer, type CellRendererProps } from './cellRenderers';
import { CompactResultTable } from './CompactResultTable';
import { historyRecordToResult } from './historyResult';
import { useQueryExecutionStore } from '../state/queryExecutionStore';
import { ResultsPanel, ResultsPanelView, type ResultsPanelProps } from './ResultsPanel';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

afterEach(cleanup);

/** The page's event source; jsdom has none, so streams are recorded and driven by hand. */
class FakeEventSource {
  static open: FakeEventSource[] = [];
  closed = false;
  onerror: ((event: Event) => void) | null = null;
  private listeners = new Map<string, (event: MessageEvent<string>) => void>();
  constructor(readonly url: string) {
    FakeEventSource.open.push(this);
  }
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void) {
    this.listeners.set(type, listener);
  }
  emit(type: string, data: unknown) {
    this.listeners.get(type)?.({ data: JSON.stringify(data) } as MessageEvent<string>);
  }
  close() {
    this.closed = true;
  }
}

beforeEach(() => {
  FakeEventSource.open = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  useTabStore.setState({ tabs: [], activeTabId: '' });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function result(columns: ResultColumn[], rows: ResultRow[]): QueryResult {
  return {
    id: 'inst-1',
    sql: 'SELECT 1',
    columns,
    rows,
    rowCount: rows.length,
    duration: 1234,
    timestamp: 0,
    status: 'success',
    connectionId: 'conn-1',
    logviewUrl: null,
  };
}

function execution(id: string, patch: Partial<ExecutionRecord> = {}): ExecutionRecord {
  return {
    id,
    sql: `SELECT '${id}'`,
    status: 'success',
    progress: 100,
    startTime: 0,
    endTime: 1,
    connectionId: 'conn-1',
    sqlType: 'DQL',
    stages: [],
    ...patch,
  };
}

function panel(executions: ExecutionRecord[], overrides: Partial<ResultsPanelProps> = {}) {
  const props: ResultsPanelProps = {
    executions,
    onExport: vi.fn(),
    onAnalyzeWithAI: vi.fn(),
    onRefresh: vi.fn(),
    onCancel: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<ResultsPanel {...props} />) };
}

const numbers = (n: number) =>
  result(
    [
      { name: 'n', type: 'BIGINT' },
      { name: 'label', type: 'STRING' },
    ],
    Array.from({ length: n }, (_, i) => ({ n: i + 1, label: `item${i + 1}` })),
  );

describe('result tabs and selection', () => {
  it('shows the hint with nothing to show and no strip for a single execution', () => {
    const { rerender, props } = panel([]);
    expect(screen.getByTestId('results-panel').textContent).toContain('运行查询以查看结果');
    rerender(<ResultsPanel {...props} executions={[execution('a', { result: numbers(1) })]} />);
    expect(screen.queryByTestId('results-tabs')).toBeNull();
    expect(screen.getByTestId('results-row-count').textContent).toBe('1 行');
  });

  it('selects a newly started execution and keeps it selected once it finishes', () => {
    const a = execution('a', { result: numbers(1) });
    const b = execution('b', { result: numbers(2) });
    const { rerender, props } = panel([b, a]);
    fireEvent.click(screen.getAllByTestId('results-tab')[1]!);
    expect(screen.getByTestId('results-row-count').textContent).toBe('1 行');

    const running = execution('c', { status: 'running', progress: 10, result: undefined });
    rerender(<ResultsPanel {...props} executions={[running, b, a]} />);
    expect(screen.getByTestId('results-running')).toBeTruthy();
    // The user may look elsewhere while it runs; the finish does not take the selection back.
    fireEvent.click(screen.getAllByTestId('results-tab')[2]!);
    rerender(
      <ResultsPanel {...props} executions={[{ ...running, status: 'success', result: numbers(3) }, b, a]} />,
    );
    expect(screen.getByTestId('results-row-count').textContent).toBe('1 行');
  });

  it('a finished execution that was selected while running stays selected and fades in', () => {
    const a = execution('a', { result: numbers(1) });
    const running = execution('c', { status: 'running', progress: 10 });
    const { rerender, props } = panel([running, a]);
    rerender(
      <ResultsPanel {...props} executions={[{ ...running, status: 'success', result: numbers(3) }, a]} />,
    );
    expect(screen.getByTestId('results-row-count').textContent).toBe('3 行');
    expect(screen.getByTestId('results-finished').className).toContain('rs-fade-in');
    fireEvent.click(screen.getAllByTestId('results-tab')[1]!);
    expect(screen.getByTestId('results-finished').className).not.toContain('rs-fade-in');
  });

  it('labels tabs by their collapsed SQL and closes them without touching the list', () => {
    const long = execution('a', { sql: 'SELECT   *\n  FROM orders WHERE amount > 100', result: numbers(1) });
    const blank = execution('b', { sql: '   ', status: 'error', error: 'x' });
    const cancelled = execution('c', { status: 'cancelled' });
    panel([cancelled, blank, long]);
    const tabs = screen.getAllByTestId('results-tab');
    expect(tabs.map((t) => t.textContent)).toEqual([
      `✕SELECT 'c'×`,
      '✕查询×',
      '✓SELECT * FROM orders WHERE amo×',
    ]);
    expect(tabs.map((t) => t.dataset.status)).toEqual(['cancelled', 'error', 'success']);
    fireEvent.click(within(tabs[0]!).getByTestId('results-tab-close'));
    expect(screen.getAllByTestId('results-tab')).toHaveLength(2);
    expect(screen.getByTestId('results-error')).toBeTruthy();
  });
});

describe('finished view', () => {
  it.each<[ExecutionRecord['sqlType'] | undefined, string | undefined, string[]]>([
    ['DQL', 'inst', ['table', 'chart', 'pivot', 'profile', 'json', 'logs', 'logview']],
    [undefined, undefined, ['table', 'chart', 'pivot', 'profile', 'json']],
    ['DML', 'inst', ['table', 'json', 'logs', 'logview']],
    ['DESC', undefined, ['table', 'json']],
  ])('a %s statement with instance %s offers %j', (sqlType, instanceId, views) => {
    panel([
      execution('a', { sqlType: sqlType as ExecutionRecord['sqlType'], instanceId, result: numbers(1) }),
    ]);
    const offered = screen
      .getAllByRole('button')
      .map((b) => b.dataset.testid ?? '')
      .filter((id) => id.startsWith('results-view-'))
      .map((id) => id.slice('results-view-'.length));
    expect(offered).toEqual(views);
  });

  it('hands the result to the actions', () => {
    const rows = numbers(2);
    const { props } = panel([execution('a', { result: rows })]);
    fireEvent.click(screen.getByTestId('results-analyze'));
    expect(props.onAnalyzeWithAI).toHaveBeenCalledWith({
      sql: "SELECT 'a'",
      columns: rows.columns,
      rows: rows.rows,
      rowCount: 2,
    });
    fireEvent.click(screen.getByTestId('results-rerun'));
    expect(props.onRefresh).toHaveBeenCalledWith("SELECT 'a'", 'conn-1');
    fireEvent.click(screen.getByTestId('results-export'));
    fireEvent.click(screen.getByTestId('results-export-parquet'));
    expect(props.onExport).toHaveBeenCalledWith('parquet', 'a');
  });

  it('offers no analysis without rows', () => {
    panel([execution('a', { result: numbers(0) })]);
    expect(screen.queryByTestId('results-analyze')).toBeNull();
  });
});

describe('grid', () => {
  it.each<[string, ExecutionRecord['sqlType'], QueryResult, string]>([
    ['a DDL with an empty result', 'DDL', result([], []), 'results-success-notice'],
    ['a SELECT with an empty result', 'DQL', result([], []), 'results-grid'],
    [
      'an error report in the column names',
      'DQL',
      result(
        [
          { name: 'VEXA-0130071:[1] Table not found', type: 'STRING' },
          { name: '2] detail', type: 'STRING' },
        ],
        [],
      ),
      'results-error-report',
    ],
  ])('%s shows %s', (_name, sqlType, data, testId) => {
    panel([execution('a', { sqlType, result: data })]);
    expect(screen.getByTestId(testId)).toBeTruthy();
    if (testId === 'results-error-report') {
      expect(screen.getByTestId(testId).textContent).toBe('执行失败VEXA-0130071Table not found detail');
    }
    if (testId === 'results-success-notice') {
      expect(screen.getByTestId(testId).textContent).toBe('执行成功SQL 语句已成功执行');
    }
  });

  it('formats cells: NULL, grouped integers, two decimals, text with its tooltip', () => {
    const data = result(
      [
        { name: 'a', type: 'BIGINT' },
        { name: 'b', type: 'DOUBLE' },
        { name: 'c', type: 'STRING' },
        { name: 'd', type: 'BOOLEAN' },
      ],
      [{ a: 1234567, b: 123.456, c: 'long text', d: true }, { a: null }],
    );
    panel([execution('a', { result: data })]);
    const [first, second] = screen.getAllByTestId('results-grid-row');
    const texts = within(first!)
      .getAllByRole('cell')
      .slice(1)
      .map((c) => c.querySelector('.rs-value-text')?.textContent ?? c.textContent);
    expect(texts).toEqual(['1,234,567', '123.46', 'long text', 'true']);
    expect(within(first!).getByText('long text').getAttribute('title')).toBe('long text');
    expect(within(first!).getByText('1,234,567').getAttribute('title')).toBe('1234567');
    const nulls = within(second!).getAllByText('NULL');
    expect(nulls).toHaveLength(4);
    expect(nulls[0]!.className).toBe('rs-null');
  });

  it('pages 250 rows, numbers them across pages and sorts back to page one', () => {
    panel([execution('a', { result: numbers(250) })]);
    const footer = () => screen.getByTestId('results-footer').textContent;
    expect(footer()).toBe('250 行显示 1-100 行上一页第 1 页 / 共 3 页下一页');
    fireEvent.click(screen.getByTestId('results-next-page'));
    fireEvent.click(screen.getByTestId('results-next-page'));
    expect(footer()).toContain('显示 201-250 行');
    expect(screen.getAllByTestId('results-grid-row')).toHaveLength(50);
    expect(screen.getAllByTestId('results-grid-row')[0]!.firstElementChild!.textContent).toMatch(/^201/);
    fireEvent.click(screen.getAllByTestId('results-grid-header')[1]!);
    expect(footer()).toContain('第 1 页 / 共 3 页');
    fireEvent.click(screen.getAllByTestId('results-grid-header')[1]!);
    const firstRow = screen.getAllByTestId('results-grid-row')[0]!;
    expect(firstRow.textContent).toContain('item250');
    expect(screen.getAllByTestId('results-grid-header')[1]!.dataset.sort).toBe('desc');
  });

  it('opens the row detail with the row key of the unsorted result and the shown position', () => {
    useTabStore.setState({ tabs: [], activeTabId: '' });
    panel([execution('a', { result: numbers(3) })]);
    fireEvent.click(screen.getAllByTestId('results-grid-header')[0]!);
    fireEvent.click(screen.getAllByTestId('results-grid-header')[0]!);
    fireEvent.click(screen.getAllByTestId('results-row-detail')[0]!);
    const tab = useTabStore.getState().tabs[0];
    expect(tab?.type).toBe('row-preview');
    expect(tab?.rowPreview).toMatchObject({
      executionId: 'a',
      rowKey: 'inst-1:2',
      rowIndex: 0,
      resultId: 'inst-1',
      connectionId: 'conn-1',
      row: { n: 3, label: 'item3' },
    });
  });

  it('draws BLOB and BINARY cells with the registered renderers, blank values as text', () => {
    const seen: CellRendererProps[] = [];
    const Blob = (p: CellRendererProps) => {
      seen.push(p);
      return <b data-testid="blob-cell">{p.value}</b>;
    };
    registerCellRenderer('blob', Blob);
    const data = result(
      [
        { name: 'content', type: 'STRING', vexaType: 'BLOB' },
        { name: 'raw', type: 'BINARY' },
        { name: 'mime_type', type: 'STRING' },
      ],
      [
        { content: 'ref-1', raw: "X'00'", mime_type: 'image/png' },
        { content: ' ', raw: '' },
      ],
    );
    panel([execution('a', { result: data })]);
    expect(screen.getAllByTestId('blob-cell').map((c) => c.textContent)).toEqual(['ref-1']);
    expect(seen[0]).toMatchObject({
      value: 'ref-1',
      connectionId: 'conn-1',
      compact: false,
      row: data.rows[0],
    });
    // No binary renderer yet: the value stays readable as text.
    expect(screen.getByText("X'00'")).toBeTruthy();
  });
});

describe('error view', () => {
  it.each<[string, string[], boolean]>([
    ['disk I/O error', [], false],
    [
      'FAILED: VEXA-0130071: Table not found',
      ['检查表名是否正确', '确认是否有该表的访问权限', '验证项目名称是否正确'],
      true,
    ],
    ['Access denied', [], true],
  ])('%s', (error, hints, analyzable) => {
    const { props } = panel([execution('a', { status: 'error', error, logviewUrl: 'https://lv.example/x' })]);
    expect(screen.getByTestId('results-error').textContent).toContain(error);
    const hintList = screen.queryByTestId('results-error-hints');
    expect(
      hintList
        ? within(hintList)
            .getAllByRole('listitem')
            .map((li) => li.textContent)
        : [],
    ).toEqual(hints);
    const button = screen.queryByTestId('results-error-analyze');
    expect(!!button).toBe(analyzable);
    if (button) {
      fireEvent.click(button);
      expect(props.onAnalyzeWithAI).toHaveBeenCalledWith({
        sql: "SELECT 'a'",
        columns: [],
        rows: [],
        rowCount: 0,
      });
      expect(screen.getByRole('link').getAttribute('href')).toBe('https://lv.example/x');
    }
  });

  it('shows a diagnostics address that is not a web link as text only', () => {
    panel([execution('a', { status: 'error', error: 'Access denied', logviewUrl: 'javascript:alert(1)' })]);
    expect(screen.queryByRole('link')).toBeNull();
    expect(screen.getByTestId('results-error').textContent).toContain('javascript:alert(1)');
  });
});

describe('running and cancelled views', () => {
  it('shows progress and stages and cancels through the callback', () => {
    const { props } = panel([
      execution('a', {
        status: 'running',
        progress: 42,
        stages: [
          { name: 'M1', status: 'completed', progress: 100, outputRows: 12 },
          { name: 'R2', status: 'running', progress: 30 },
        ],
      }),
    ]);
    expect(screen.getByTestId('results-elapsed').textContent).toMatch(/^已用时 .+ · 进度 42%$/);
    expect(screen.getByTestId('results-stages').textContent).toBe('✓M112 行R230%');
    expect(screen.queryByTestId('results-toggle-logview')).toBeNull();
    fireEvent.click(screen.getByTestId('results-cancel'));
    expect(props.onCancel).toHaveBeenCalledWith('a');
  });

  it('shows the known diagnostics link at once and the log box while waiting for lines', () => {
    panel([
      execution('a', {
        status: 'running',
        progress: 5,
        instanceId: 'inst',
        logviewUrl: 'https://lv.example/y',
      }),
    ]);
    fireEvent.click(screen.getByTestId('results-toggle-logview'));
    expect(screen.getByTestId('results-logview-box').textContent).toBe('https://lv.example/y');
    expect(screen.getByTestId('results-toggle-logview').textContent).toBe('收起 Logview');
    fireEvent.click(screen.getByTestId('results-toggle-logs'));
    expect(screen.getByTestId('results-live-log').textContent).toBe('后端日志 (0 行)等待日志...');
  });

  it('offers the logs of a cancelled job only when it has an instance', () => {
    const { rerender, props } = panel([execution('a', { status: 'cancelled' })]);
    expect(screen.getByTestId('results-cancelled').textContent).toBe('查询已取消');
    rerender(
      <ResultsPanel {...props} executions={[execution('a', { status: 'cancelled', instanceId: 'i' })]} />,
    );
    fireEvent.click(screen.getByTestId('results-view-logs'));
    expect(screen.getByTestId('results-logs-empty').textContent).toBe(
      '暂无执行日志执行过程中未捕获到日志信息',
    );
  });
});

describe('log stream', () => {
  it('follows the job log while the running view is shown and lets go when it goes', () => {
    const running = execution('a', { status: 'running', progress: 5, instanceId: 'inst 1' });
    useQueryExecutionStore.setState({ executions: [running], latestExecution: running });
    const tab = { id: 't', fileId: 'f', name: 'f', active: true, type: 'file' as const };
    const view = render(<ResultsPanelView tab={tab} />);
    const [stream] = FakeEventSource.open;
    expect(stream?.url).toBe('/api/v1/queries/inst%201/logs/stream');
    fireEvent.click(screen.getByTestId('results-toggle-logs'));
    const line = (message: string, level = 'INFO') => ({
      tsMs: 0,
      level,
      logger: 'org.example.jobs.Runner',
      message,
    });
    act(() => stream!.emit('snapshot', { lines: [line('submitted'), line('planning', 'WARN')] }));
    act(() => stream!.emit('line', line('reading')));
    // A line that is not a log record is skipped, not shown or stored.
    act(() => stream!.emit('line', 'not a log line {'));
    act(() =>
      stream!.emit('snapshot', {
        lines: [line('submitted'), line('planning', 'WARN'), line('reading'), { x: 1 }],
      }),
    );
    expect(screen.getByTestId('results-live-log').textContent).toContain('后端日志 (3 行)');
    const rows = screen.getAllByTestId('results-log-line');
    expect(rows[2]?.textContent).toContain('o.e.j.Runner');
    expect(rows[1]?.querySelector('.rs-level-warn')?.textContent).toBe('WARN');
    expect(useQueryExecutionStore.getState().executions[0]?.logs?.map((l) => l.message)).toEqual([
      'submitted',
      'planning',
      'reading',
    ]);
    view.unmount();
    expect(stream?.closed).toBe(true);
  });
});

describe('compact result table', () => {
  it('says there is no data for no columns or no rows', () => {
    render(
      <CompactResultTable record={{ columns: [{ name: 'a', type: 'STRING' }], rows: [], rowCount: 0 }} />,
    );
    expect(screen.getByTestId('compact-result-empty').textContent).toBe('无数据');
  });

  it('pages by 20, sorts as text and keeps the page', () => {
    const data = numbers(45);
    render(<CompactResultTable record={{ ...data, logviewUrl: 'https://lv.example/z' }} />);
    const footer = () => screen.getByTestId('compact-result-footer').textContent ?? '';
    expect(footer()).toContain('共 45 行 · 第 1/3 页');
    expect(screen.getAllByTestId('compact-result-row')).toHaveLength(20);
    fireEvent.click(screen.getByText('›'));
    const header = screen.getAllByTestId('compact-result-header')[0]!;
    fireEvent.click(header);
    expect(header.textContent).toBe('n ↑');
    expect(footer()).toContain('第 2/3 页');
    // Text order: 1, 10, 11, … so the second page starts after 20 such values.
    const firstOnPage = screen.getAllByTestId('compact-result-row')[0]!.firstElementChild!.textContent;
    const expected = Array.from({ length: 45 }, (_, i) => String(i + 1)).sort((a, b) =>
      a.localeCompare(b),
    )[20];
    expect(firstOnPage).toBe(expected);
    fireEvent.click(header);
    expect(header.textContent).toBe('n ↓');
    expect(screen.getByRole('link').textContent).toBe('LogView');
  });
});

describe('history records', () => {
  it('turns a record into a result and refuses unreadable JSON', () => {
    expect(
      historyRecordToResult({
        id: 7,
        sqlText: 'SELECT 1',
        columnsJson: '[{"name":"a","type":"BIGINT"}]',
        rowsJson: '[{"a":1}]',
        rowCount: 1,
        duration: 5,
        timestamp: 9,
        status: 'success',
        connectionId: 'c',
        logviewUrl: null,
      }),
    ).toEqual({
      id: '7',
      sql: 'SELECT 1',
      columns: [{ name: 'a', type: 'BIGINT' }],
      rows: [{ a: 1 }],
      rowCount: 1,
      duration: 5,
      timestamp: 9,
      status: 'success',
      connectionId: 'c',
      logviewUrl: null,
    });
    expect(historyRecordToResult({ id: 1, columnsJson: null, rowsJson: null }).rows).toEqual([]);
    expect(() => historyRecordToResult({ id: 1, rowsJson: '{"a":1' })).toThrow();
  });
});
