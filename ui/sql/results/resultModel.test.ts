import { describe, expect, it, beforeAll } from 'vitest';
import {
  compareCellsAsText,
  footerTexts,
  formatNumber,
  isSilentSuccess,
  nextSort,
  pageInfo,
  parseErrorReport,
  rowsAsText,
  sortedIndexes,
  toCsv,
  type SortState,
  collationKey,
  hanRanks,
  sortOrder,
} from './resultModel';
import { adviseOnError } from './errorHints';
import { formatDuration, shortenLogger, tabLabel } from './format';
import { shownExecution, visibleExecutions } from './panelModel';
import type { ExecutionRecord } from '../state/queryExecutionStore';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

function sortColumn(
  values: unknown[],
  direction: SortState['direction'],
  compare?: typeof compareCellsAsText,
) {
  const rows = values.map((v) => ({ v }));
  return sortedIndexes(rows, { column: 'v', direction }, compare).map((i) => values[i]);
}

describe('grid sort order', () => {
  it.each<[string, unknown[], SortState['direction'], unknown[]]>([
    ['nulls last ascending', [3, null, 1, undefined, 2], 'asc', [1, 2, 3, null, undefined]],
    ['nulls first descending', [3, null, 1, 2], 'desc', [null, 3, 2, 1]],
    ['numbers by value, not text', [10, 9, 100, -1, 2.5], 'asc', [-1, 2.5, 9, 10, 100]],
    ['digit runs in text by value', ['item10', 'item2', 'item1'], 'asc', ['item1', 'item2', 'item10']],
    [
      'Chinese text in pinyin order',
      ['张三', '李四', '王五', '阿明'],
      'asc',
      ['阿明', '李四', '王五', '张三'],
    ],
    ['numeric text by value', ['10', '9', '100'], 'asc', ['9', '10', '100']],
    ['missing keys count as null', [undefined, 'b', 'a'], 'asc', ['a', 'b', undefined]],
  ])('%s', (_name, values, direction, expected) => {
    expect(sortColumn(values, direction)).toEqual(expected);
  });

  it.each<[string, number[]]>([
    ['signs, fractions and infinities', [3, -2.5, 0, -Infinity, 1e-300, -1e-300, Infinity, 42, -42, 7.25]],
    ['zero of both signs with ties', [0, -0, 1, 0, -0, -1, 1]],
    [
      'large and tiny magnitudes',
      [Number.MAX_VALUE, -Number.MAX_VALUE, Number.MIN_VALUE, 2 ** 53, -(2 ** 53), 1],
    ],
  ])('numbers: %s in value order, ties in row order', (_name, few) => {
    // Repeated to the size where the grid sorts by radix rather than by comparison.
    const values = Array.from({ length: 5000 }, (_, i) => few[i % few.length]!);
    for (const direction of ['asc', 'desc'] as const) {
      const sign = direction === 'asc' ? 1 : -1;
      const expected = values.map((_, i) => i).sort((x, y) => sign * (values[x]! - values[y]!) || x - y);
      expect(sortOrder(values, direction), direction).toEqual(expected);
    }
  });

  it('keeps equal values in result order in both directions', () => {
    const rows = [
      { k: 1, id: 'a' },
      { k: 0, id: 'b' },
      { k: 1, id: 'c' },
    ];
    const ids = (d: SortState['direction']) =>
      sortedIndexes(rows, { column: 'k', direction: d }).map((i) => rows[i]?.id);
    expect(ids('asc')).toEqual(['b', 'a', 'c']);
    expect(ids('desc')).toEqual(['a', 'c', 'b']);
  });

  it('the compact table compares everything as text, nulls last', () => {
    expect(sortColumn([10, 9, null, 100], 'asc', compareCellsAsText)).toEqual([10, 100, 9, null]);
  });

  it.each<[SortState | null, string, SortState]>([
    [null, 'a', { column: 'a', direction: 'asc' }],
    [{ column: 'a', direction: 'asc' }, 'a', { column: 'a', direction: 'desc' }],
    [{ column: 'a', direction: 'desc' }, 'a', { column: 'a', direction: 'asc' }],
    [{ column: 'a', direction: 'desc' }, 'b', { column: 'b', direction: 'asc' }],
  ])('header click from %j on %s gives %j', (current, column, expected) => {
    expect(nextSort(current, column)).toEqual(expected);
  });
});

describe('paging', () => {
  it.each([
    [1, { page: 1, pages: 3, start: 0, end: 100 }, '显示 1-100 行', '第 1 页 / 共 3 页'],
    [2, { page: 2, pages: 3, start: 100, end: 200 }, '显示 101-200 行', '第 2 页 / 共 3 页'],
    [3, { page: 3, pages: 3, start: 200, end: 250 }, '显示 201-250 行', '第 3 页 / 共 3 页'],
    [9, { page: 3, pages: 3, start: 200, end: 250 }, '显示 201-250 行', '第 3 页 / 共 3 页'],
  ])('250 rows, page %i', (page, info, range, indicator) => {
    const got = pageInfo(250, page);
    expect(got).toEqual(info);
    expect(footerTexts(250, got)).toEqual({ total: '250 行', range, indicator });
  });

  it.each([0, 1, 100])('%i rows fit one page with only the total shown', (total) => {
    const info = pageInfo(total, 1);
    expect(info.pages).toBe(1);
    expect(footerTexts(total, info)).toEqual({ total: `${total} 行`, range: null, indicator: null });
  });
});

describe('error reports in result columns', () => {
  it.each([
    [
      ['VEXA-0130071:[1] Table not found', '2] detail'],
      { code: 'VEXA-0130071', message: 'Table not found detail' },
    ],
    [['VEXA-0420095', 'syntax error near x'], { code: 'VEXA-0420095', message: 'syntax error near x' }],
    [['VEXA-0410011: Column missing'], { code: 'VEXA-0410011', message: 'Column missing' }],
    [['VEXA-0130071', 'VEXA-0130072'], { code: 'VEXA-0130071', message: '' }],
    [['id', 'VEXA-0000001:[3] bad', '17]  more'], { code: 'VEXA-0000001', message: 'bad more' }],
  ])('%j → %j', (names, expected) => {
    expect(parseErrorReport(names.map((name) => ({ name, type: 'STRING' })))).toEqual(expected);
  });

  it.each([[[]], [['id', 'name']], [['vexa-1']]])('%j is data, not a report', (names) => {
    expect(parseErrorReport(names.map((name) => ({ name, type: 'STRING' })))).toBeNull();
  });

  it.each([
    ['DDL', true],
    ['DML', true],
    ['DCL', true],
    ['DQL', false],
    ['UNKNOWN', false],
  ])('an empty %s result is a success notice: %s', (type, expected) => {
    expect(isSilentSuccess(type, [], [])).toBe(expected);
    expect(isSilentSuccess(type, [{ name: 'x' }], [])).toBe(false);
  });
});

describe('export texts', () => {
  const columns = [
    { name: 'id', type: 'BIGINT' },
    { name: 'name', type: 'STRING' },
    { name: 'ok', type: 'BOOLEAN' },
  ];
  it('quotes text, doubles inner quotes, leaves other values bare and nulls empty', () => {
    const rows = [
      { id: 1, name: 'a, "b"', ok: true },
      { id: null, name: 'line\nbreak', ok: false },
      { name: '' },
    ];
    expect(toCsv(columns, rows)).toBe('id,name,ok\n1,"a, ""b""",true\n,"line\nbreak",false\n,"",');
  });

  it('quotes structured values whose text would split the line', () => {
    const cols = [
      { name: 'tags', type: 'ARRAY<STRING>' },
      { name: 'n', type: 'DOUBLE' },
    ];
    expect(
      toCsv(cols, [
        { tags: ['a', 'b"c'], n: 1.5 },
        { tags: [], n: -2 },
      ]),
    ).toBe('tags,n\n"[""a"",""b\\""c""]",1.5\n[],-2');
  });

  it('copies rows tab-separated without a header', () => {
    expect(
      rowsAsText(columns, [
        { id: 1, name: 'x', ok: null },
        { id: 2, name: 'y', ok: true },
      ]),
    ).toBe('1\tx\t\n2\ty\ttrue');
  });
});

describe('error hints', () => {
  it.each([
    ['ODPS-free failure', false, null, []],
    [
      'VEXA-0130071: Table not found',
      true,
      'VEXA-0130071',
      ['检查表名是否正确', '确认是否有该表的访问权限', '验证项目名称是否正确'],
    ],
    [
      'FAILED: VEXA-0420095 bad syntax',
      true,
      'VEXA-0420095',
      ['检查SQL语法是否正确', '确认函数名和参数是否正确', '验证数据类型是否匹配'],
    ],
    [
      'x VEXA-0410011 y',
      true,
      'VEXA-0410011',
      ['检查列名是否正确', '确认表结构中是否存在该列', '验证别名使用是否正确'],
    ],
    [
      'VEXA-9999999 odd',
      true,
      'VEXA-9999999',
      ['仔细检查错误信息中的具体描述', '验证SQL语句的语法和逻辑', '确认所有引用的对象都存在且可访问'],
    ],
    ['Access denied for user', true, null, []],
    ['no such table: Table not found', true, null, []],
    ['VEXA-12 too short a code', false, 'VEXA-12', []],
  ])('%s', (text, known, code, hints) => {
    expect(adviseOnError(text)).toEqual({ known, code, hints });
  });
});

describe('formats', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [12345, '12.3s'],
    [59999, '60.0s'],
    [60000, '1m 0s'],
    [125500, '2m 5s'],
  ])('duration %i ms is %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    ['org.example.service.Foo', 'o.e.s.Foo'],
    ['a.b.C', 'a.b.C'],
    ['example.Foo', 'example.Foo'],
    ['Foo', 'Foo'],
    ['', ''],
  ])('logger %s shortens to %s', (name, short) => {
    expect(shortenLogger(name)).toBe(short);
  });

  it.each([
    [1234567, 'en-US', '1,234,567'],
    [1234567, 'zh-CN', '1,234,567'],
    [123.456, 'en-US', '123.46'],
    [1234.5, 'zh-CN', '1,234.50'],
    [-0.005, 'en-US', '-0.01'],
  ])('number %d in %s shows %s', (value, locale, text) => {
    expect(formatNumber(value, locale)).toBe(text);
  });

  it.each([
    ['SELECT *\n\t FROM   t', 'SELECT * FROM t'],
    ['   ', 'Query'],
    ['select a_really_long_column_name from some_table', 'select a_really_long_column_na'],
  ])('tab label of %j is %j', (sql, label) => {
    expect(tabLabel(sql, 'Query')).toBe(label);
  });
});

describe('result tabs', () => {
  const exec = (id: string, status: ExecutionRecord['status']) =>
    ({
      id,
      status,
      sql: id,
      progress: 0,
      startTime: 0,
      connectionId: '',
      sqlType: 'DQL',
      stages: [],
    }) as ExecutionRecord;

  it('hides closed executions and keeps the newest 20', () => {
    const all = Array.from({ length: 25 }, (_, i) => exec(`e${i}`, 'success'));
    const shown = visibleExecutions(all, new Set(['e0', 'e3']));
    expect(shown).toHaveLength(20);
    expect(shown[0]?.id).toBe('e1');
    expect(shown.map((e) => e.id)).not.toContain('e3');
    expect(shown[19]?.id).toBe('e21');
  });

  it.each<[string, string | null, string]>([
    ['the choice while visible', 'c', 'c'],
    ['else the running one', 'gone', 'b'],
    ['else the running one without a choice', null, 'b'],
  ])('shows %s', (_n, selected, expected) => {
    const visible = [exec('a', 'success'), exec('b', 'running'), exec('c', 'error')];
    expect(shownExecution(visible, selected)?.id).toBe(expected);
  });

  it('shows the newest when nothing runs and the choice is gone', () => {
    expect(shownExecution([exec('a', 'success'), exec('b', 'error')], 'x')?.id).toBe('a');
    expect(shownExecution([], null)).toBeUndefined();
  });
});

describe('plain-text collation keys', () => {
  const collator = new Intl.Collator('zh-CN', { numeric: true });
  const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);
  // A fixed pseudo-random walk over letters of both cases, digits, blanks and punctuation.
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const alphabet = ' _-.,:;!?\'"()[]{}@*/\\&#%`^+<=>|~$0123456789aAbBcCxXyYzZ';
  const randomText = () => {
    let text = '';
    const length = Math.floor(next() * 8);
    for (let i = 0; i < length; i += 1) text += alphabet[Math.floor(next() * alphabet.length)];
    return text;
  };

  it('order every pair they cover as the zh-CN numeric collator does', () => {
    const texts = [
      '',
      'a',
      'A',
      'a1',
      'a01',
      'a10',
      'a9',
      'item2',
      'item10',
      'Item2',
      'ab',
      'a b',
      'a-b',
      'a_b',
    ];
    for (let i = 0; i < 4000; i += 1) texts.push(randomText());
    let compared = 0;
    for (let i = 0; i < texts.length; i += 1) {
      const a = texts[i]!;
      const b = texts[(i * 7919 + 13) % texts.length]!;
      const ka = collationKey(a);
      const kb = collationKey(b);
      if (ka === null || kb === null) continue;
      compared += 1;
      expect(sign(ka < kb ? -1 : ka > kb ? 1 : 0), `${a} vs ${b}`).toBe(sign(collator.compare(a, b)));
    }
    expect(compared).toBeGreaterThan(3000);
  });

  it('leave Chinese, accents and leading zeros to the collator', () => {
    expect(collationKey('订单 1')).toBeNull();
    expect(collationKey('café')).toBeNull();
    expect(collationKey('a007')).toBeNull();
    expect(collationKey('a0')).not.toBeNull();
  });

  it('sort mixed texts in the collator order', () => {
    const values = ['item10', '订单2', 'Item2', 'item2', null, '订单10', 'beta', 'Alpha', 'a 1', 'a_1'];
    const expected = [...values.filter((v) => v !== null)].sort((a, b) => collator.compare(a!, b!));
    expect(sortOrder(values, 'asc').map((i) => values[i])).toEqual([...expected, null]);
  });

  // The reference: the collator itself, ties in row order, missing values at the end that the
  // direction gives them.
  const reference = (values: readonly (string | null)[], direction: 'asc' | 'desc') => {
    const present = values.flatMap((v, i) => (v === null ? [] : [i]));
    const missing = values.flatMap((v, i) => (v === null ? [i] : []));
    const sign = direction === 'asc' ? 1 : -1;
    present.sort((x, y) => sign * collator.compare(values[x]!, values[y]!) || x - y);
    return direction === 'asc' ? [...present, ...missing] : [...missing, ...present];
  };
  const han = '阿北订单客户上海数据张三李四王五一二十中国人';
  const pick = (chars: string) => chars[Math.floor(next() * chars.length)]!;
  it.each<[string, () => string | null]>([
    [
      'Chinese words with numbers, and nulls',
      () => (next() < 0.05 ? null : `${pick(han)}${pick(han)}${Math.floor(next() * 300)}`),
    ],
    [
      'one long shared prefix, few distinct values',
      () => `customer ${Math.floor(next() * 40)} ${pick('aAbB')}`,
    ],
    ['short mixed texts with many ties', () => `${pick(han)}${pick('aA1 ')}${pick(han)}`],
    ['random ASCII', randomText],
    [
      'long texts that differ far in, with ties',
      () => `${pick('aB')}${'x'.repeat(20)}${pick('yY')} ${Math.floor(next() * 30)}`,
    ],
    ['distinct numbers after a shared word', () => `customer ${Math.floor(next() * 1_000_000)}`],
    [
      'Chinese between letters and digits',
      () => `${pick('xX')}${pick(han)}${Math.floor(next() * 12)}${pick(han)}`,
    ],
  ])('sort %s exactly as the collator, both ways', (_name, make) => {
    // Large enough for the radix sort the grid uses on big columns.
    const values = Array.from({ length: 5000 }, make);
    for (const direction of ['asc', 'desc'] as const)
      expect(sortOrder(values, direction), direction).toEqual(reference(values, direction));
  });

  it('key Chinese characters in the collator order of the characters the texts hold', () => {
    const texts = [...han].map((c, i) => `${c}${i % 3 === 0 ? 'a' : ''}`);
    const ranks = hanRanks(texts);
    expect(ranks).not.toBeNull();
    const keyed = texts.map((t) => collationKey(t, ranks));
    expect(keyed.every((k) => k !== null)).toBe(true);
    for (let i = 0; i < texts.length; i += 1)
      for (let j = 0; j < texts.length; j += 1) {
        const [ka, kb] = [keyed[i]!, keyed[j]!];
        expect(sign(ka < kb ? -1 : ka > kb ? 1 : 0), `${texts[i]} vs ${texts[j]}`).toBe(
          sign(collator.compare(texts[i]!, texts[j]!)),
        );
      }
    // Without ranks, or for a character the ranks were not made for, only the collator decides.
    expect(collationKey('订单')).toBeNull();
    expect(collationKey('龙', ranks)).toBeNull();
    expect(hanRanks(['abc', 'a1'])).toBeNull();
  });

  it('sort keyed texts both ways, keeping ties in row order', () => {
    const values = ['b', 'a10', null, 'A2', 'a2', 'b', 'a 2'];
    expect(sortOrder(values, 'asc')).toEqual([6, 4, 3, 1, 0, 5, 2]);
    expect(sortOrder(values, 'desc')).toEqual([2, 0, 5, 1, 3, 4, 6]);
  });
});
