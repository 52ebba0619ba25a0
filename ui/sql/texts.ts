import i18n from 'i18next';

// The SQL workbench's catalogue entries, merged into the shared catalogue (existing keys win).
const zh = {
  app: {
    sqlFormatted: 'SQL 已格式化',
    sqlFormatFailed: 'SQL 格式化失败',
    loadHistoryFailed: '加载历史失败',
  },
  common: { newFile: '新建文件', success: '成功', failed: '失败', rows: '行' },
  sidebar: {
    sqlScripts: 'SQL 脚本',
    aiWorkspace: 'AI 工作区',
    refreshFileList: '刷新文件列表',
    queryHistory: '查询历史',
    noQueryHistory: '暂无查询历史',
    loadMore: '加载更多...',
  },
  confirm: {
    deleteFile: '删除文件',
    deleteFolder: '删除文件夹',
    deleteFileMessage: '确定要删除文件 "{{name}}" 吗？此操作无法撤销。',
    deleteFolderMessage: '确定要删除文件夹 "{{name}}" 及其所有内容吗？此操作无法撤销。',
    delete: '删除',
    cancel: '取消',
  },
  fileInfo: {
    title: '文件信息',
    file: '文件',
    folder: '文件夹',
    fullPath: '完整路径',
    relativePath: '相对路径',
    size: '大小',
    lastModified: '修改时间',
    created: '创建时间',
  },
  versionHistory: {
    title: '版本历史',
    refresh: '刷新',
    noFileOpen: '打开一个 SQL 文件以查看其版本历史',
    noVersions: '暂无版本。执行 SQL 时会自动创建快照。',
    doubleClickHint: '双击版本与当前内容对比',
    manual: '恢复快照',
    preExecution: '执行前',
    restore: '恢复',
    delete: '删除',
    restoreConfirm: '恢复此版本？',
    restoreConfirmMessage: '这将用 v{{version}} 替换当前文件内容，并创建一个新的手动快照。',
    restoreSuccess: '版本恢复成功',
    restoreFailed: '版本恢复失败',
    deleteConfirm: '删除此版本？',
    deleteConfirmMessage: '此操作无法撤销。版本 v{{version}} 将被永久删除。',
    deleteSuccess: '版本已删除',
    deleteFailed: '删除版本失败',
    compareVersions: '版本对比',
    vs: '对比',
    current: '当前',
  },
};

const en: typeof zh = {
  app: {
    sqlFormatted: 'SQL Formatted',
    sqlFormatFailed: 'SQL Format Failed',
    loadHistoryFailed: 'Failed to load history',
  },
  common: { newFile: 'New File', success: 'Success', failed: 'Failed', rows: 'rows' },
  sidebar: {
    sqlScripts: 'SQL Scripts',
    aiWorkspace: 'AI Workspace',
    refreshFileList: 'Refresh File List',
    queryHistory: 'Query History',
    noQueryHistory: 'No Query History',
    loadMore: 'Load More...',
  },
  confirm: {
    deleteFile: 'Delete File',
    deleteFolder: 'Delete Folder',
    deleteFileMessage: 'Are you sure you want to delete the file "{{name}}"? This action cannot be undone.',
    deleteFolderMessage:
      'Are you sure you want to delete the folder "{{name}}" and all its contents? This action cannot be undone.',
    delete: 'Delete',
    cancel: 'Cancel',
  },
  fileInfo: {
    title: 'File Information',
    file: 'File',
    folder: 'Folder',
    fullPath: 'Full Path',
    relativePath: 'Relative Path',
    size: 'Size',
    lastModified: 'Last Modified',
    created: 'Created',
  },
  versionHistory: {
    title: 'Version History',
    refresh: 'Refresh',
    noFileOpen: 'Open a SQL file to see its version history',
    noVersions: 'No versions yet. A snapshot is created automatically when you execute SQL.',
    doubleClickHint: 'Double-click a version to compare with current content',
    manual: 'Restored Snapshot',
    preExecution: 'Pre-Execution',
    restore: 'Restore',
    delete: 'Delete',
    restoreConfirm: 'Restore this version?',
    restoreConfirmMessage:
      'This will replace the current file content with v{{version}}. A new manual snapshot will be created.',
    restoreSuccess: 'Version restored successfully',
    restoreFailed: 'Failed to restore version',
    deleteConfirm: 'Delete this version?',
    deleteConfirmMessage: 'This action cannot be undone. Version v{{version}} will be permanently deleted.',
    deleteSuccess: 'Version deleted',
    deleteFailed: 'Failed to delete version',
    compareVersions: 'Compare Versions',
    vs: 'vs',
    current: 'Current',
  },
};

export function installSqlTexts(): void {
  for (const [lng, bundle] of [
    ['zh', zh],
    ['en', en],
  ] as const) {
    for (const [ns, entries] of Object.entries(bundle)) i18n.addResourceBundle(lng, ns, entries, true, false);
  }
}
