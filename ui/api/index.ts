export { apiBaseUrl, BACKEND_PORT } from './base';
export { accessToken, loadAccessToken, withAccessToken } from './accessToken';
export {
  apiDelete,
  apiGet,
  apiPost,
  apiPut,
  buildQuery,
  encodePathSegment,
  handleResponse,
  readEnvelope,
  type Envelope,
} from './http';
export {
  QueryCancelledError,
  QueryExecutionError,
  extractQueryErrorMeta,
  isQueryCancelledError,
  isQueryExecutionError,
  type QueryErrorMeta,
} from './errors';
export { ApiClient, createApiClient, getApiClient, subscribeInstanceLogs, uploadBlobFiles } from './client';
export { EventStreamClient, readEventStream, type StreamEvent } from './eventStream';
export { workspaceClient, isGeneratedKnowledgePath } from './workspaceClient';
export { fileBrowserClient } from './fileBrowserClient';
export { knowledgeClient } from './knowledgeClient';
export { blendrunClient } from './blendrunClient';
export { agentClient } from './agentClient';
export { openclawClient } from './openclawClient';
export { importClient } from './importClient';
export { streamSemanticEnhancement } from './semanticStream';
export { streamChatCompletion } from './chatCompletion';
export { fetchHealth } from './health';
