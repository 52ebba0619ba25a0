/** The records of Blendrun tasks as the backend answers them. */
export type ColumnType = 'binary' | 'blob' | 'string' | 'other';
export type TaskStatus = 'draft' | 'publishing' | 'running' | 'success' | 'failed';

export interface OperatorParam {
  name: string;
  label?: string;
  label_en?: string;
  ui?: string;
  options?: { value: string; label: string; label_en?: string }[];
  default?: string | number | null;
  min?: number;
  max?: number;
}

export interface OperatorRecord {
  id: string;
  category?: string;
  category_cn?: string;
  category_en?: string;
  name_cn?: string;
  name_en?: string;
  udf_name?: string;
  description?: string;
  description_cn?: string;
  availability?: string;
  execution_mode?: string;
  config_params?: OperatorParam[];
  primary_input?: { column_type?: string };
  primary_output?: { column_type?: string };
}

export type ParamValue = string | number | null;

export interface ColumnNodeData {
  columnName: string;
  columnType: ColumnType;
  isPartition: boolean;
  /** A target column the user names; the run adds it to the table when the table lacks it. */
  isNew?: boolean;
}

export interface OperatorNodeData {
  operator: OperatorRecord;
  params: Record<string, ParamValue>;
}

export interface PipelineNode {
  id: string;
  type: 'column' | 'operator';
  position: { x: number; y: number };
  data: ColumnNodeData | OperatorNodeData;
}

export interface PipelineEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
}

export interface Pipeline {
  nodes: PipelineNode[];
  edges: PipelineEdge[];
}

export interface WorkerConfig {
  cu: number;
  memoryMB: number;
}

export interface ExecutionStep {
  stepIndex: number;
  description: string;
  status: string;
  instanceId?: string | null;
  startedAt?: number | null;
  endedAt?: number | null;
  logviewUrl?: string | null;
  sql?: string | null;
  error?: string | null;
}

export interface BlendrunTask {
  id: string;
  name: string;
  connectionId: string;
  project: string;
  tableName: string;
  schemaName?: string | null;
  operatorLibraryVersion: string;
  status: TaskStatus | string;
  createdAt: number;
  updatedAt: number;
  pkColumns: string[];
  isDeltaTable: boolean;
  publishStrategy: string;
  executionSteps: ExecutionStep[];
  workerConfig: WorkerConfig;
  pipeline: Pipeline;
  latestInstanceId?: string | null;
  latestLogviewUrl?: string | null;
  latestSql?: string | null;
  latestError?: string | null;
}

export interface TableColumn {
  name: string;
  type: string;
  normalizedType: ColumnType;
  isPartition: boolean;
}

export interface TableContext {
  columns: TableColumn[];
  pkColumns: string[];
  isDeltaTable: boolean;
  publishStrategy: string;
}

export interface PreviewAnswer {
  sql: string;
  steps?: ExecutionStep[];
}

export interface PublishAnswer {
  status: string;
  instanceId?: string | null;
  logviewUrl?: string | null;
  sql?: string | null;
  error?: string | null;
  steps?: ExecutionStep[];
}

export const DEFAULT_WORKER: WorkerConfig = { cu: 1, memoryMB: 4096 };

/** The sixteen worker sizes offered, 4 GB per CU. */
export const WORKER_CONFIGS: readonly (WorkerConfig & { label: string })[] = Array.from(
  { length: 16 },
  (_, i) => ({ cu: i + 1, memoryMB: 4096 * (i + 1), label: `${i + 1}CU ${(i + 1) * 4}GB RAM` }),
);

export function isOperatorData(data: PipelineNode['data']): data is OperatorNodeData {
  return 'operator' in data;
}
