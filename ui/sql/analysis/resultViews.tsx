import type { ResultViewProps } from '../results/resultViews';
import { ChartBuilder } from './ChartBuilder';
import { PivotView } from './PivotView';
import { ProfileView } from './ProfileView';

// Each execution gets its own view state: choices start from the defaults for every result.
export function ChartResultView({ execution, result }: ResultViewProps) {
  return result ? <ChartBuilder key={execution.id} result={result} /> : null;
}

export function PivotResultView({ execution, result }: ResultViewProps) {
  return result ? <PivotView key={execution.id} result={result} /> : null;
}

export function ProfileResultView({ execution, result }: ResultViewProps) {
  return result ? <ProfileView key={execution.id} result={result} /> : null;
}
