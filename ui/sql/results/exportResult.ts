import i18n from 'i18next';
import { apiBaseUrl } from '../../api/base';
import { addToast } from '../../workbench/state/toastStore';
import { useQueryExecutionStore, type QueryResult } from '../state/queryExecutionStore';
import { downloadBlob } from '../../views/common/actions';
import { toCsv } from './resultModel';

export type ExportFormat = 'csv' | 'json' | 'parquet';

export const PARQUET_MAX_COLUMNS = 20;

/** The execution the results panel shows; exports without an explicit id use it. */
let chosenExecutionId: string | null = null;

export function setChosenExecution(id: string | null): void {
  chosenExecutionId = id;
}

function resultFor(executionId: string | null | undefined): QueryResult | undefined {
  const { executions } = useQueryExecutionStore.getState();
  const id = executionId ?? chosenExecutionId;
  const chosen = id ? executions.find((e) => e.id === id) : undefined;
  return chosen?.result ?? executions[0]?.result;
}

async function parquetFile(result: QueryResult): Promise<Blob> {
  const response = await fetch(`${apiBaseUrl()}/api/v1/export/parquet`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ columns: result.columns, rows: result.rows }),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.blob();
}

/**
 * Saves the chosen execution's result (else the newest one's) as a file. Failures are toasts
 * and write nothing.
 */
export async function exportResult(format: ExportFormat = 'csv', executionId?: string | null): Promise<void> {
  const t = i18n.t.bind(i18n);
  const result = resultFor(executionId);
  if (!result) {
    addToast(t('app:noExportResult'), 'error');
    return;
  }
  const label = format.toUpperCase();
  try {
    if (format === 'csv') {
      downloadBlob(new Blob([toCsv(result.columns, result.rows)], { type: 'text/csv' }), 'query_result.csv');
    } else if (format === 'json') {
      const text = JSON.stringify(result.rows, null, 2);
      downloadBlob(new Blob([text], { type: 'application/json' }), 'query_result.json');
    } else {
      if (result.columns.length > PARQUET_MAX_COLUMNS) {
        addToast(
          t('app:parquetExportLimit', { max: PARQUET_MAX_COLUMNS, current: result.columns.length }),
          'info',
        );
      }
      addToast(t('app:generatingParquet'), 'info');
      downloadBlob(await parquetFile(result), 'query_result.parquet');
    }
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const name = format === 'parquet' ? 'Parquet' : label;
    addToast(`${name} ${t('app:exportFailed')}: ${message}`, 'error');
    return;
  }
  addToast(t('app:exportedAs', { format: label }), 'success');
}
