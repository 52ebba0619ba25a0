const TOOL_COLOURS: Record<string, string> = {
  executeQuery: '#4CAF50',
  listTables: '#2196F3',
  listProjects: '#2196F3',
  getTableSchema: '#9C27B0',
  getTablePreview: '#00BCD4',
  generateChart: '#E91E63',
  saveReport: '#795548',
  saveScript: '#607D8B',
  createTable: '#FF5722',
  plan: '#8B5CF6',
  listSessionArchive: '#0EA5E9',
  readSessionArchive: '#0891B2',
  grepSessionArchive: '#F59E0B',
  finish: '#4CAF50',
  askUser: '#3F51B5',
};

/** The colour a tool's name is shown in; tools without their own take the accent colour. */
export function toolColour(tool: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_COLOURS, tool)
    ? (TOOL_COLOURS[tool] as string)
    : 'var(--color-accent)';
}
