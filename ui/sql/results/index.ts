export { CompactResultTable, type CompactResultRecord } from './CompactResultTable';
export { registerCellRenderer, type CellRendererKind, type CellRendererProps } from './cellRenderers';
export { registerResultView, type PluggedResultView, type ResultViewProps } from './resultViews';
export { setResultAnalyzer, analyzeWithAI, type AnalysisRequest } from './analysis';
export { exportResult, type ExportFormat } from './exportResult';
