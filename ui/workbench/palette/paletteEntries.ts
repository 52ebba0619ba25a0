import { translate } from '../../i18n';
import type { IconName } from '../components/icons';

export interface PaletteEntry {
  id: string;
  label: string;
  description?: string;
  icon: IconName;
  category: string;
  shortcut?: string;
}

/**
 * The fixed commands, in the order the palette lists them; each id is a workbench action. Their
 * label, description and category are catalogue keys, read in the language in use when listed.
 */
export const FIXED_ENTRIES: readonly PaletteEntry[] = [
  {
    id: 'execute',
    label: 'palette.execute',
    description: 'palette.executeDesc',
    icon: 'play',
    category: 'palette.category_query',
    shortcut: '⌘↵',
  },
  {
    id: 'new-file',
    label: 'palette.newFile',
    description: 'palette.newFileDesc',
    icon: 'plus',
    category: 'palette.category_file',
    shortcut: '⌘N',
  },
  {
    id: 'save',
    label: 'palette.save',
    description: 'palette.saveDesc',
    icon: 'save',
    category: 'palette.category_file',
    shortcut: '⌘S',
  },
  {
    id: 'format',
    label: 'palette.format',
    description: 'palette.formatDesc',
    icon: 'format',
    category: 'palette.category_edit',
    shortcut: '⇧⌥F',
  },
  {
    id: 'export-csv',
    label: 'palette.exportCsv',
    description: 'palette.exportCsvDesc',
    icon: 'csv',
    category: 'palette.category_export',
  },
  {
    id: 'export-json',
    label: 'palette.exportJson',
    description: 'palette.exportJsonDesc',
    icon: 'json',
    category: 'palette.category_export',
  },
  {
    id: 'settings',
    label: 'palette.settings',
    description: 'palette.settingsDesc',
    icon: 'settings',
    category: 'palette.category_general',
  },
  {
    id: 'add-connection',
    label: 'palette.addConnection',
    description: 'palette.addConnectionDesc',
    icon: 'connections',
    category: 'palette.category_connection',
  },
  {
    id: 'refresh-catalog',
    label: 'palette.refreshCatalog',
    description: 'palette.refreshCatalogDesc',
    icon: 'catalog',
    category: 'palette.category_connection',
  },
  {
    id: 'toggle-ai',
    label: 'palette.assistant',
    description: 'palette.assistantDesc',
    icon: 'sparkle',
    category: 'palette.category_tools',
  },
  {
    id: 'view-history',
    label: 'palette.history',
    description: 'palette.historyDesc',
    icon: 'history',
    category: 'palette.category_view',
  },
];

export const OPEN_FILE_PREFIX = 'open-file:';
export const TOGGLE_CONNECTION_PREFIX = 'toggle-conn:';

function translated(entry: PaletteEntry): PaletteEntry {
  return {
    ...entry,
    label: translate(entry.label),
    category: translate(entry.category),
    ...(entry.description ? { description: translate(entry.description) } : {}),
  };
}

/** Fixed commands, then one entry per file held in memory, then one per connection. */
export function buildEntries(
  files: readonly { id: string; name: string }[],
  connections: readonly { id: string; name: string; connected: boolean }[],
): PaletteEntry[] {
  return [
    ...FIXED_ENTRIES.map(translated),
    ...files.map((f) => ({
      id: `${OPEN_FILE_PREFIX}${f.id}`,
      label: f.name,
      description: translate('palette.openFile'),
      icon: 'sql' as const,
      category: translate('palette.category_file'),
    })),
    ...connections.map((c) => ({
      id: `${TOGGLE_CONNECTION_PREFIX}${c.id}`,
      label: c.name,
      description: translate(c.connected ? 'palette.disconnect' : 'palette.connect'),
      icon: 'connections' as const,
      category: translate('palette.category_connection'),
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
