import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getSnippetList, searchSnippets, type SnippetHit, type SnippetSummary } from '../api/snippetApi';
import { debouncedSearch } from '../state/debouncedSearch';
import {
  copySnippetSql,
  lastPart,
  openSnippetDetail,
  openSnippetSource,
  shownTables,
} from '../state/snippetActions';
import '../snippets.css';

const NEAR_BOTTOM_PX = 100;

function Tables({ tables }: { tables: readonly string[] }) {
  const { names, more } = shownTables(tables);
  if (names.length === 0) return null;
  return (
    <div className="sn-tables">
      {names.map((n) => (
        <span key={n} className="sn-table" title={n}>
          {n}
        </span>
      ))}
      {more > 0 && <span className="sn-more">+{more}</span>}
    </div>
  );
}

/*
 * Compact buttons at the row's right end: shown as text they filled the middle of a narrow
 * sidebar's row the moment the pointer arrived, so a click meant to open the snippet copied it.
 */
function Actions({ snippet }: { snippet: SnippetSummary }) {
  const { t } = useTranslation('snippets');
  return (
    <span className="sn-actions">
      <button
        type="button"
        className="sn-action"
        data-testid="snippet-copy"
        title={t('copySql')}
        aria-label={t('copySql')}
        onClick={(e) => {
          e.stopPropagation();
          void copySnippetSql(snippet.id, snippet.snippetName);
        }}
      >
        ⧉
      </button>
      <button
        type="button"
        className="sn-action"
        data-testid="snippet-open-source"
        title={t('openSource')}
        aria-label={t('openSource')}
        onClick={(e) => {
          e.stopPropagation();
          void openSnippetSource(snippet.filePath);
        }}
      >
        ↗
      </button>
    </span>
  );
}

function SnippetRow({ snippet, children }: { snippet: SnippetSummary; children?: React.ReactNode }) {
  return (
    <div
      className="sn-row"
      role="button"
      tabIndex={0}
      data-testid="snippet-row"
      onClick={() => openSnippetDetail(snippet.id, snippet.snippetName)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') openSnippetDetail(snippet.id, snippet.snippetName);
      }}
    >
      <div className="sn-row-head">
        <span className="sn-name">{snippet.snippetName}</span>
        <Actions snippet={snippet} />
      </div>
      {children}
      {snippet.description && <div className="sn-desc">{snippet.description}</div>}
      <Tables tables={snippet.tables} />
    </div>
  );
}

interface ListState {
  items: SnippetSummary[];
  total: number;
  hasMore: boolean;
}

export function KnowledgeSearchPanel() {
  const { t } = useTranslation('snippets');
  const [list, setList] = useState<ListState>({ items: [], total: 0, hasMore: false });
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [text, setText] = useState('');
  const [hits, setHits] = useState<SnippetHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const live = useRef(true);
  const busy = useRef(false);

  // Fetches page 1 and shows it with all its files expanded; state changes only on its answer.
  const fetchFirst = useCallback(
    () =>
      getSnippetList(0)
        .then((page) => {
          if (!live.current) return;
          setList({ items: page.snippets, total: page.total, hasMore: page.hasMore });
          setExpanded(new Set(page.snippets.map((s) => s.filePath)));
        })
        .catch((error: unknown) => console.error('Failed to load snippets', error))
        .finally(() => {
          if (live.current) setLoading(false);
        }),
    [],
  );

  const loadFirst = () => {
    setLoading(true);
    setList({ items: [], total: 0, hasMore: false });
    void fetchFirst();
  };

  useEffect(() => {
    live.current = true;
    void fetchFirst();
    return () => {
      live.current = false;
    };
  }, [fetchFirst]);

  const search = useMemo(
    () =>
      debouncedSearch(searchSnippets, {
        onStart: () => setSearching(true),
        onResult: (_, result) => {
          setHits(result);
          setSearching(false);
        },
        onError: (error) => {
          console.error('Search failed', error);
          setSearching(false);
        },
        onClear: () => {
          setHits(null);
          setSearching(false);
        },
      }),
    [],
  );
  useEffect(() => () => search.cancel(), [search]);

  const loadMore = async () => {
    if (busy.current || loading || searching || hits !== null || !list.hasMore) return;
    busy.current = true;
    setLoadingMore(true);
    try {
      const page = await getSnippetList(list.items.length);
      if (!live.current) return;
      setList((l) => ({ items: [...l.items, ...page.snippets], total: page.total, hasMore: page.hasMore }));
    } catch (error) {
      console.error('Failed to load snippets', error);
    } finally {
      busy.current = false;
      if (live.current) setLoadingMore(false);
    }
  };

  const groups = useMemo(() => {
    const map = new Map<string, SnippetSummary[]>();
    for (const s of list.items) {
      const g = map.get(s.filePath);
      if (g) g.push(s);
      else map.set(s.filePath, [s]);
    }
    return [...map.entries()];
  }, [list.items]);

  const toggle = (path: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  let body: React.ReactNode;
  if (hits !== null) {
    body =
      hits.length === 0 ? (
        <div className="sn-empty" data-testid="snippet-no-hits">
          <div>{t('noHits')}</div>
          <div className="sn-dim">{t('tryOther')}</div>
        </div>
      ) : (
        hits.map((h) => (
          <SnippetRow key={h.id} snippet={h}>
            <div className="sn-score" data-testid="snippet-score">
              {h.score.toFixed(2)}
            </div>
            {h.sqlPreview && <pre className="sn-preview">{h.sqlPreview}</pre>}
            {h.matchReason && (
              <div className="sn-dim sn-small">
                {t('matchedIn')}
                {h.matchReason
                  .split(',')
                  .map((f) => t(`fields.${f}`, { defaultValue: f }))
                  .join(', ')}
              </div>
            )}
          </SnippetRow>
        ))
      );
  } else if (loading) {
    body = (
      <div data-testid="snippet-skeleton">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="sn-skeleton" />
        ))}
      </div>
    );
  } else if (list.items.length === 0) {
    body = (
      <div className="sn-empty" data-testid="snippet-empty">
        <div>{t('empty')}</div>
        <div className="sn-dim">{t('emptyHint1')}</div>
        <div className="sn-dim">{t('emptyHint2')}</div>
      </div>
    );
  } else {
    body = groups.map(([path, items]) => (
      <div key={path} className="sn-group" data-testid="snippet-group">
        <button type="button" className="sn-group-head" title={path} onClick={() => toggle(path)}>
          <span>{expanded.has(path) ? '▾' : '▸'}</span>
          <span className="sn-file">{lastPart(path)}</span>
          <span className="sn-count">{items.length}</span>
        </button>
        {expanded.has(path) && items.map((s) => <SnippetRow key={s.id} snippet={s} />)}
      </div>
    ));
  }

  return (
    <div className="sn-panel" data-testid="knowledge-search-panel">
      <div className="sn-header">
        <span className="sn-title">{t('title')}</span>
        <button
          type="button"
          className="sn-icon"
          title={t('refresh')}
          data-testid="snippet-refresh"
          onClick={loadFirst}
        >
          ⟳
        </button>
      </div>
      <div className="sn-search">
        <input
          data-testid="snippet-search"
          value={text}
          placeholder={t('searchPlaceholder')}
          onChange={(e) => {
            setText(e.target.value);
            search.input(e.target.value);
          }}
        />
        {text && (
          <button
            type="button"
            className="sn-icon"
            title={t('clear')}
            onClick={() => {
              setText('');
              search.input('');
            }}
          >
            ✕
          </button>
        )}
        {searching && <span className="rs-spinner small" />}
      </div>
      <div
        className="sn-list"
        data-testid="snippet-list"
        onScroll={(e) => {
          const el = e.currentTarget;
          if (el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX) void loadMore();
        }}
      >
        {body}
        {hits === null && (loadingMore || list.total > 0) && (
          <div className="sn-footer" data-testid="snippet-footer">
            {loadingMore
              ? t('common:loading')
              : t('loaded', { loaded: list.items.length, total: list.total })}
          </div>
        )}
      </div>
    </div>
  );
}
