import { useEffect, useMemo, useState } from 'react';
import type { ApiClient } from '../../api/client';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useT } from '../../i18n';
import { displayServerText } from '../../i18n/serverTexts';
import { Spinner } from '../common/Spinner';
import '../views.css';

export interface TableSelectorDialogProps {
  open: boolean;
  onClose: () => void;
  /** The chosen table names, in the order they were selected. */
  onConfirm: (tables: string[]) => void;
  connectionId?: string;
  project?: string;
  excludeTables?: readonly string[];
}

export interface SelectorTable {
  tableName: string;
  tableComment: string;
  rowCount: number;
  columnCount: number;
}

export interface SelectorColumn {
  columnName: string;
  columnType: string;
  columnComment: string;
}

type Raw = Record<string, unknown>;

function text(raw: Raw, ...keys: string[]): string {
  for (const key of keys) if (typeof raw[key] === 'string' && raw[key]) return raw[key];
  return '';
}

function count(raw: Raw, ...keys: string[]): number {
  for (const key of keys) {
    const n = Number(raw[key]);
    if (raw[key] !== undefined && raw[key] !== null && Number.isFinite(n)) return n;
  }
  return 0;
}

/** The catalog's table page, whichever field names the backend used. */
export function toSelectorTables(data: unknown): SelectorTable[] {
  const list = Array.isArray((data as { tables?: unknown } | null)?.tables)
    ? (data as { tables: Raw[] }).tables
    : Array.isArray(data)
      ? (data as Raw[])
      : [];
  return list.map((t) => {
    // The catalog's own table nodes keep these inside their metadata.
    const meta = typeof t.metadata === 'object' && t.metadata !== null ? (t.metadata as Raw) : {};
    const merged = { ...meta, ...t };
    return {
      tableName: text(merged, 'name', 'tableName'),
      tableComment: text(merged, 'comment', 'tableComment'),
      rowCount: count(merged, 'recordNum', 'rowCount'),
      columnCount: count(merged, 'columnCount'),
    };
  });
}

export function toSelectorColumns(data: unknown): SelectorColumn[] {
  return (Array.isArray(data) ? (data as Raw[]) : []).map((c) => ({
    columnName: text(c, 'name', 'columnName'),
    columnType: text(c, 'type', 'columnType'),
    columnComment: text(c, 'comment', 'columnComment'),
  }));
}

function useSelectorClient(connectionId: string | undefined): ApiClient | null {
  return useConnectionStore((s) => {
    const id = connectionId || s.currentContext?.connectionId;
    return id ? (s.activeConnections.get(id) ?? null) : null;
  });
}

interface Loaded {
  seq: number;
  tables: SelectorTable[];
  error: string | null;
}

/** A dialog that lists a project's tables for multiple selection. */
export function TableSelectorDialog({
  open,
  onClose,
  onConfirm,
  connectionId,
  project,
  excludeTables = [],
}: TableSelectorDialogProps) {
  const tr = useT();
  const client = useSelectorClient(connectionId);
  const [selected, setSelected] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [columns, setColumns] = useState<Record<string, SelectorColumn[]>>({});
  // Every opening loads the tables again; the counter names the opening an answer belongs to.
  const [openings, setOpenings] = useState({ open: false, seq: 0 });
  if (openings.open !== open) setOpenings({ open, seq: open ? openings.seq + 1 : openings.seq });
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const ready = !!project && !!client;

  useEffect(() => {
    if (!open || !project || !client) return;
    const seq = openings.seq;
    let live = true;
    client
      .loadMoreTables<unknown>(project, 0, 500)
      .then((data) => live && setLoaded({ seq, tables: toSelectorTables(data), error: null }))
      .catch((error: unknown) => {
        console.error('[TableSelectorDialog] Failed to load tables:', error);
        // An empty message is worded when shown, in the language then in use.
        const message = error instanceof Error ? error.message : '';
        if (live) setLoaded({ seq, tables: [], error: message });
      });
    return () => {
      live = false;
    };
  }, [open, openings.seq, project, client]);

  const current = loaded && loaded.seq === openings.seq ? loaded : null;
  const tables = useMemo(() => current?.tables ?? [], [current]);
  const filtered = useMemo(() => {
    const needle = search.trim().toLowerCase();
    if (!needle) return tables;
    return tables.filter(
      (t) => t.tableName.toLowerCase().includes(needle) || t.tableComment.toLowerCase().includes(needle),
    );
  }, [tables, search]);
  const excluded = new Set(excludeTables);
  const selectable = filtered.filter((t) => !excluded.has(t.tableName)).map((t) => t.tableName);

  if (!open) return null;

  const toggle = (name: string) =>
    setSelected((s) => (s.includes(name) ? s.filter((n) => n !== name) : [...s, name]));
  const toggleAll = () => setSelected(selected.length === selectable.length ? [] : selectable);
  const expand = (name: string) => {
    const opening = !expanded[name];
    setExpanded((e) => ({ ...e, [name]: opening }));
    if (!opening || columns[name] || !client || !project) return;
    client
      .getTableColumns<unknown>(name, project)
      .then((data) => setColumns((c) => ({ ...c, [name]: toSelectorColumns(data) })))
      .catch((error: unknown) => {
        console.error('[TableSelectorDialog] Failed to load columns:', error);
        setColumns((c) => ({ ...c, [name]: [] }));
      });
  };
  const confirm = () => {
    onConfirm([...selected]);
    setSelected([]);
    setSearch('');
    onClose();
  };

  let body: React.ReactNode;
  if (!ready) body = <div className="ts-error">{tr('tableSelector.connectFirst')}</div>;
  else if (!current) body = <Spinner />;
  else if (current.error !== null) {
    body = (
      <div className="ts-error">
        {current.error ? displayServerText(current.error) : tr('tableSelector.loadFailed')}
      </div>
    );
  } else {
    body = (
      <>
        <div className="ts-row">
          <button type="button" className="vw-btn small" onClick={toggleAll} data-testid="table-selector-all">
            {tr('tableSelector.selectAll')}
          </button>
          <span className="vw-dim">{tr('tableSelector.tableCount', { count: filtered.length })}</span>
        </div>
        {filtered.length === 0 ? (
          <div className="vw-empty">
            {search.trim() ? tr('tableSelector.noMatch') : tr('tableSelector.noTables')}
          </div>
        ) : (
          filtered.map((t) => {
            const isExcluded = excluded.has(t.tableName);
            return (
              <div key={t.tableName} data-testid="table-selector-row" data-table={t.tableName}>
                <div className={`ts-row ${isExcluded ? 'excluded' : ''}`}>
                  <input
                    type="checkbox"
                    checked={selected.includes(t.tableName)}
                    disabled={isExcluded}
                    onChange={() => toggle(t.tableName)}
                    aria-label={t.tableName}
                  />
                  <button
                    type="button"
                    className="vw-btn small"
                    aria-expanded={!!expanded[t.tableName]}
                    onClick={() => expand(t.tableName)}
                    data-testid="table-selector-expand"
                  >
                    {expanded[t.tableName] ? '▾' : '▸'}
                  </button>
                  <strong>{t.tableName}</strong>
                  <span className="vw-dim">{t.tableComment}</span>
                  <span className="pv-spacer" />
                  {t.rowCount > 0 && (
                    <span className="vw-dim">{tr('tableSelector.rows', { count: t.rowCount })}</span>
                  )}
                  {t.columnCount > 0 && (
                    <span className="vw-dim">{tr('tableSelector.columns', { count: t.columnCount })}</span>
                  )}
                </div>
                {expanded[t.tableName] && (
                  <div className="ts-columns" data-testid="table-selector-columns">
                    <div className="vw-dim">{tr('tableSelector.columnInfo')}</div>
                    {(columns[t.tableName] ?? []).map((c) => (
                      <div key={c.columnName}>
                        {c.columnName} <span className="vw-badge">{c.columnType}</span>
                        <span className="vw-dim">{c.columnComment}</span>
                      </div>
                    ))}
                  </div>
                )}
              </div>
            );
          })
        )}
      </>
    );
  }

  return (
    <div className="ts-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="ts-dialog" role="dialog" aria-modal="true" data-testid="table-selector-dialog">
        <div className="ts-head">
          <strong>{tr('tableSelector.title')}</strong>
          {selected.length > 0 && (
            <span className="vw-badge">{tr('tableSelector.selected', { count: selected.length })}</span>
          )}
          <span className="pv-spacer" />
          <button
            type="button"
            className="vw-btn small"
            aria-label={tr('tableSelector.close')}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="ts-head">
          <input
            className="ts-search"
            placeholder={tr('tableSelector.search')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            data-testid="table-selector-search"
          />
        </div>
        <div className="ts-body">{body}</div>
        <div className="ts-foot">
          <button type="button" className="vw-btn" onClick={onClose}>
            {tr('tableSelector.cancel')}
          </button>
          <button
            type="button"
            className="vw-btn primary"
            disabled={selected.length === 0}
            onClick={confirm}
            data-testid="table-selector-confirm"
          >
            {tr('tableSelector.confirm', { count: selected.length })}
          </button>
        </div>
      </div>
    </div>
  );
}
