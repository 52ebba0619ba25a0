export { ChartBuilder, type ChartBuilderProps } from './ChartBuilder';
export type { ChartConfig, ChartType } from './chartConfig';
export { registerAnalysisViews } from './register';
