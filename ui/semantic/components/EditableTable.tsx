import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../workbench/components/ConfirmDialog';

export interface ColumnDef<T> {
  key: string;
  label: string;
  required?: boolean;
  options?: { value: string; label: string }[];
  get: (row: T) => string;
  set: (row: T, value: string) => T;
}

interface Props<T extends { id: string }> {
  testId: string;
  title: string;
  kindName: string;
  rows: T[];
  columns: ColumnDef<T>[];
  editing: boolean;
  nameOf: (row: T) => string;
  onChange: (rows: T[]) => void;
  newRow: () => T;
  enhancing: boolean;
  canEnhance: boolean;
  onEnhance: () => void;
  /** Enhances one row; offered beside each row when set. */
  onEnhanceItem?: (row: T) => void;
  /** The id of the row being enhanced. */
  enhancingItem?: string | null;
  note?: string | null;
}

/** A searchable list of one part of the package, editable in edit mode. */
export function EditableTable<T extends { id: string }>({
  testId,
  title,
  kindName,
  rows,
  columns,
  editing,
  nameOf,
  onChange,
  newRow,
  enhancing,
  canEnhance,
  onEnhance,
  onEnhanceItem,
  enhancingItem,
  note,
}: Props<T>) {
  const { t } = useTranslation('semantic');
  const [query, setQuery] = useState('');
  const [pendingDelete, setPendingDelete] = useState<T | null>(null);
  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    if (!q) return rows;
    return rows.filter((r) => columns.some((c) => c.get(r).toLowerCase().includes(q)));
  }, [rows, columns, query]);

  const itemEnhance = canEnhance ? onEnhanceItem : undefined;

  const update = (id: string, col: ColumnDef<T>, value: string) =>
    onChange(rows.map((r) => (r.id === id ? col.set(r, value) : r)));

  return (
    <section className="sem-section" data-testid={testId}>
      <div className="sem-section-header">
        <h3>
          {title} <span className="sem-muted">({rows.length})</span>
        </h3>
        <input
          className="sem-search"
          placeholder={t('search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          data-testid={`${testId}-search`}
        />
        {canEnhance ? (
          <button type="button" disabled={enhancing} onClick={onEnhance} data-testid={`${testId}-enhance`}>
            {enhancing ? t('enhancing') : t('aiEnhance')}
          </button>
        ) : null}
        {editing ? (
          <button type="button" onClick={() => onChange([...rows, newRow()])} data-testid={`${testId}-add`}>
            {t('add')}
          </button>
        ) : null}
      </div>
      {note ? <div className="sem-note">{note}</div> : null}
      <table className="sem-table">
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key}>
                {c.label}
                {editing && c.required ? ' *' : ''}
              </th>
            ))}
            {itemEnhance ? <th /> : null}
            {editing ? <th /> : null}
          </tr>
        </thead>
        <tbody>
          {shown.map((row) => (
            <tr key={row.id}>
              {columns.map((c) => (
                <td key={c.key}>
                  {!editing ? (
                    (c.options?.find((o) => o.value === c.get(row))?.label ?? c.get(row))
                  ) : c.options ? (
                    <select value={c.get(row)} onChange={(e) => update(row.id, c, e.target.value)}>
                      {c.options.map((o) => (
                        <option key={o.value} value={o.value}>
                          {o.label}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <input
                      value={c.get(row)}
                      aria-label={c.label}
                      className={c.required && !c.get(row).trim() ? 'sem-invalid' : undefined}
                      onChange={(e) => update(row.id, c, e.target.value)}
                    />
                  )}
                </td>
              ))}
              {itemEnhance ? (
                <td>
                  <button
                    type="button"
                    className="sem-icon-button"
                    disabled={Boolean(enhancingItem) || enhancing}
                    onClick={() => itemEnhance(row)}
                    title={enhancingItem === row.id ? t('enhancing') : t('aiEnhanceItem')}
                    aria-label={t('aiEnhanceItem')}
                    data-testid={`${testId}-enhance-item-${row.id}`}
                  >
                    {enhancingItem === row.id ? '…' : '✨'}
                  </button>
                </td>
              ) : null}
              {editing ? (
                <td>
                  <button
                    type="button"
                    className="sem-icon-button"
                    onClick={() => setPendingDelete(row)}
                    title={t('delete')}
                  >
                    ✕
                  </button>
                </td>
              ) : null}
            </tr>
          ))}
        </tbody>
      </table>
      <ConfirmDialog
        open={pendingDelete !== null}
        title={`${t('delete')}${kindName}`}
        message={t('deleteItemConfirm', { name: pendingDelete ? nameOf(pendingDelete) : '' })}
        onConfirm={() => {
          const target = pendingDelete;
          setPendingDelete(null);
          if (target) onChange(rows.filter((r) => r.id !== target.id));
        }}
        onCancel={() => setPendingDelete(null)}
      />
    </section>
  );
}
