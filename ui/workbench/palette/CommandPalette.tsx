import { useEffect, useMemo, useRef, useState } from 'react';
import { Icon } from '../components/icons';
import { useConnectionStore } from '../state/connectionStore';
import { buildEntries, filterEntries, moveSelection } from './paletteEntries';
import './palette.css';
import { useT } from '../../i18n';

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  onCommand: (id: string) => void;
}

function PaletteBody({ onClose, onCommand }: Omit<CommandPaletteProps, 'open'>) {
  const tr = useT();
  const files = useConnectionStore((s) => s.files);
  const connections = useConnectionStore((s) => s.connections);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // The list appears under a pointer that may be resting there, and the browser then reports the
  // pointer as entering (even moving over) an entry without any movement; only a real move, one
  // with a distance, is the user pointing.
  const pointed = (e: React.MouseEvent) => e.movementX !== 0 || e.movementY !== 0;

  const { groups, flat } = useMemo(
    () => filterEntries(buildEntries(files, connections), query),
    [files, connections, query],
  );

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  // Escape closes from anywhere, also in the moment before the input has taken the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    list.current?.querySelector('[data-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const run = (id: string) => {
    onCommand(id);
    onClose();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => moveSelection(s, e.key as 'ArrowDown' | 'ArrowUp', flat.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const entry = flat[selected];
      if (entry) run(entry.id);
    }
  };

  const numberOf = new Map(flat.map((entry, n) => [entry.id, n]));
  return (
    <div
      className="wb-backdrop top wb-palette-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div className="wb-palette" role="dialog" aria-modal="true" data-testid="command-palette">
        <div className="wb-palette-search">
          <Icon name="search" />
          <input
            ref={input}
            value={query}
            placeholder={tr('palette.placeholder')}
            data-testid="command-palette-input"
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          {query !== '' && (
            <button
              type="button"
              className="wb-icon-button"
              data-testid="command-palette-clear"
              aria-label={tr('palette.clear')}
              onClick={() => {
                setQuery('');
                setSelected(0);
                input.current?.focus();
              }}
            >
              <Icon name="close" size={14} />
            </button>
          )}
        </div>
        <div className="wb-palette-list" ref={list} role="listbox">
          {flat.length === 0 && <div className="wb-palette-empty">{tr('palette.noMatch')}</div>}
          {groups.map((group) => (
            <div key={group.category} className="wb-palette-group">
              <div className="wb-palette-category">{group.category}</div>
              {group.entries.map((entry) => {
                const n = numberOf.get(entry.id) ?? 0;
                return (
                  <div
                    key={entry.id}
                    role="option"
                    aria-selected={n === selected}
                    data-selected={n === selected}
                    data-testid={`command-palette-item-${entry.id}`}
                    className={`wb-palette-item ${n === selected ? 'selected' : ''}`}
                    onMouseMove={(e) => {
                      if (pointed(e) && n !== selected) setSelected(n);
                    }}
                    onClick={() => run(entry.id)}
                  >
                    <Icon name={entry.icon} size={15} />
                    <span className="wb-palette-label">{entry.label}</span>
                    {entry.description && <span className="wb-palette-desc">{entry.description}</span>}
                    {entry.shortcut && <kbd>{entry.shortcut}</kbd>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        <div className="wb-palette-footer">
          <span>↑↓ {tr('palette.navigate')}</span>
          <span>↵ {tr('palette.select')}</span>
          <span>ESC {tr('palette.close')}</span>
        </div>
      </div>
    </div>
  );
}

/** Mounted afresh at each opening, which clears the query and selects the first entry. */
export function CommandPalette({ open, onClose, onCommand }: CommandPaletteProps) {
  if (!open) return null;
  return <PaletteBody onClose={onClose} onCommand={onCommand} />;
}
