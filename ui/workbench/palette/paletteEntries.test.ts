import { describe, expect, it, beforeAll } from 'vitest';
import { buildEntries, filterEntries, moveSelection } from './paletteEntries';
import { i18n } from '../../i18n';

// These cases check the Chinese texts, as the Parts quote them.
beforeAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

const files = [
  { id: 'f1', name: 'daily_report.sql' },
  { id: 'f2', name: 'orders.sql' },
];
const connections = [
  { id: 'c1', name: 'Sample warehouse', connected: true },
  { id: 'c2', name: 'Staging', connected: false },
];
// Built per case: the entries are read in the language in use.
const entries = () => buildEntries(files, connections);
const shown = (query: string) => filterEntries(entries(), query).flat.map((e) => e.id);

describe('palette entries', () => {
  it('lists the fixed commands, then files, then connections', () => {
    expect(entries().map((e) => e.id)).toEqual([
      'execute',
      'new-file',
      'save',
      'format',
      'export-csv',
      'export-json',
      'settings',
      'add-connection',
      'refresh-catalog',
      'toggle-ai',
      'view-history',
      'open-file:f1',
      'open-file:f2',
      'toggle-conn:c1',
      'toggle-conn:c2',
    ]);
    expect(
      entries()
        .filter((e) => e.id.startsWith('toggle-conn:'))
        .map((e) => e.description),
    ).toEqual(['断开连接', '连接']);
  });

  it('groups by category in order of first appearance, files joining the file commands', () => {
    const { groups, flat } = filterEntries(entries(), '');
    expect(groups.map((g) => g.category)).toEqual([
      '查询',
      '文件',
      '编辑',
      '导出',
      '通用',
      '连接',
      '工具',
      '查看',
    ]);
    expect(groups[1]!.entries.map((e) => e.label)).toEqual([
      '新建文件',
      '保存文件',
      'daily_report.sql',
      'orders.sql',
    ]);
    // Displayed order: three steps down from the top reach the first file.
    expect(flat[3]!.id).toBe('open-file:f1');
  });

  it.each([
    ['', 15],
    ['   ', 15],
    ['连接', ['add-connection', 'refresh-catalog', 'toggle-conn:c1', 'toggle-conn:c2']],
    ['导出', ['export-csv', 'export-json']],
    ['ORDERS', ['open-file:f2']],
    ['stag', ['toggle-conn:c2']],
    ['打开文件', ['open-file:f1', 'open-file:f2']],
    ['nothing like this', []],
  ])('query %j', (query, expected) => {
    if (typeof expected === 'number') expect(shown(query)).toHaveLength(expected);
    else expect(shown(query)).toEqual(expected);
  });

  it.each([
    [0, 'ArrowDown', 3, 1],
    [2, 'ArrowDown', 3, 2],
    [0, 'ArrowUp', 3, 0],
    [2, 'ArrowUp', 3, 1],
    [0, 'ArrowDown', 0, 0],
  ] as const)('from %i, %s over %i entries → %i', (from, key, count, to) => {
    expect(moveSelection(from, key, count)).toBe(to);
  });
});
