import { getApiClient } from '../../../api/client';

export interface SnippetSummary {
  id: string;
  snippetName: string;
  description?: string;
  tables: string[];
  filePath: string;
}

export interface SnippetHit extends SnippetSummary {
  score: number;
  sqlPreview?: string;
  matchReason?: string;
}

export interface SnippetDetail {
  id: string;
  snippetName: string;
  filePath: string;
  description?: string;
  tables: string[];
  partitionFields: string[];
  keywords: string[];
  hasDateLiteral: boolean;
  rewritePolicy?: string;
  sqlText: string;
  updatedAt?: string;
}

export interface SnippetPage {
  snippets: SnippetSummary[];
  total: number;
  hasMore: boolean;
}

export const PAGE_SIZE = 50;
export const SEARCH_TOP_K = 10;

export function getSnippetList(offset: number): Promise<SnippetPage> {
  return getApiClient().getSnippetList<SnippetPage>(offset, PAGE_SIZE);
}

export async function searchSnippets(q: string): Promise<SnippetHit[]> {
  return (await getApiClient().searchSnippets<SnippetHit[] | null>(q, SEARCH_TOP_K)) ?? [];
}

export function getSnippetDetail(id: string): Promise<SnippetDetail | null> {
  return getApiClient().getSnippetDetail<SnippetDetail | null>(id);
}
