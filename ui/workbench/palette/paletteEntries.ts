import type { IconName } from '../components/icons';

export interface PaletteEntry {
  id: string;
  label: string;
  description?: string;
  icon: IconName;
  category: string;
  shortcut?: string;
}

/** The fixed commands, in the order the palette lists them; each id is a workbench action. */
export const FIXED_ENTRIES: readonly PaletteEntry[] = [
  {
    id: 'execute',
    label: '执行查询',
    description: '运行当前 SQL',
    icon: 'play',
    category: '查询',
    shortcut: '⌘↵',
  },
  {
    id: 'new-file',
    label: '新建文件',
    description: '创建新 SQL 文件',
    icon: 'plus',
    category: '文件',
    shortcut: '⌘N',
  },
  {
    id: 'save',
    label: '保存文件',
    description: '保存当前文件',
    icon: 'save',
    category: '文件',
    shortcut: '⌘S',
  },
  {
    id: 'format',
    label: '格式化 SQL',
    description: '美化 SQL 格式',
    icon: 'format',
    category: '编辑',
    shortcut: '⇧⌥F',
  },
  { id: 'export-csv', label: '导出为 CSV', description: '将结果导出为 CSV', icon: 'csv', category: '导出' },
  {
    id: 'export-json',
    label: '导出为 JSON',
    description: '将结果导出为 JSON',
    icon: 'json',
    category: '导出',
  },
  { id: 'settings', label: '打开设置', description: '应用偏好设置', icon: 'settings', category: '通用' },
  {
    id: 'add-connection',
    label: '添加连接',
    description: '新建 Korvane 连接',
    icon: 'connections',
    category: '连接',
  },
  {
    id: 'refresh-catalog',
    label: '刷新 Catalog',
    description: '重新加载表结构',
    icon: 'catalog',
    category: '连接',
  },
  { id: 'toggle-ai', label: 'SQL 智能助手', description: '打开 AI 助手', icon: 'sparkle', category: '工具' },
  { id: 'view-history', label: '查询历史', description: '查看执行记录', icon: 'history', category: '查看' },
];

export const OPEN_FILE_PREFIX = 'open-file:';
export const TOGGLE_CONNECTION_PREFIX = 'toggle-conn:';

/** Fixed commands, then one entry per file held in memory, then one per connection. */
export function buildEntries(
  files: readonly { id: string; name: string }[],
  connections: readonly { id: string; name: string; connected: boolean }[],
): PaletteEntry[] {
  return [
    ...FIXED_ENTRIES,
    ...files.map((f) => ({
      id: `${OPEN_FILE_PREFIX}${f.id}`,
      label: f.name,
      description: '打开文件',
      icon: 'sql' as const,
      category: '文件',
    })),
    ...connections.map((c) => ({
      id: `${TOGGLE_CONNECTION_PREFIX}${c.id}`,
      label: c.name,
      description: c.connected ? '断开连接' : '连接',
      icon: 'connections' as const,
      category: '连接',
    })),
  ];
}

export interface PaletteGroup {
  category: string;
  entries: PaletteEntry[];
}

/**
 * Keeps the entries whose label, description or category contain the query (ignoring case) and
 * groups them by category in order of first appearance. The flat list is the displayed order,
 * which is what selection numbers count.
 */
export function filterEntries(
  entries: readonly PaletteEntry[],
  query: string,
): { groups: PaletteGroup[]; flat: PaletteEntry[] } {
  const q = query.toLowerCase();
  const shown = query.trim()
    ? entries.filter((e) =>
        [e.label, e.description ?? '', e.category].some((text) => text.toLowerCase().includes(q)),
      )
    : [...entries];
  const groups: PaletteGroup[] = [];
  for (const entry of shown) {
    const group = groups.find((g) => g.category === entry.category);
    if (group) group.entries.push(entry);
    else groups.push({ category: entry.category, entries: [entry] });
  }
  return { groups, flat: groups.flatMap((g) => g.entries) };
}

/** Arrow keys move within the shown entries and stop at either end. */
export function moveSelection(current: number, key: 'ArrowDown' | 'ArrowUp', count: number): number {
  if (count === 0) return 0;
  return key === 'ArrowDown' ? Math.min(current + 1, count - 1) : Math.max(current - 1, 0);
}
