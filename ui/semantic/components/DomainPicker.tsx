import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { loadAvailableDomains, type DomainSummary } from '../state/semanticStore';
import '../semantic.css';

export interface DomainPickerProps {
  selected: readonly string[];
  onToggle: (id: string) => void;
  /** Changes when the assistant switches to agent mode: the list is read again. */
  reloadKey?: unknown;
}

/** The assistant's semantic package picker: several packages may be chosen for a run. */
export function DomainPicker({ selected, onToggle, reloadKey }: DomainPickerProps) {
  const { t } = useTranslation('semantic');
  const [loaded, setLoaded] = useState<DomainSummary[] | null>(null);
  const [open, setOpen] = useState(false);
  const loading = loaded === null;
  const domains = loaded ?? [];

  useEffect(() => {
    let live = true;
    void loadAvailableDomains().then((list) => {
      if (live) setLoaded(list);
    });
    return () => {
      live = false;
    };
  }, [reloadKey]);

  if (!loading && domains.length === 0) return null;
  return (
    <div className="sem-picker" data-testid="semantic-domain-picker">
      <button type="button" onClick={() => setOpen(!open)} data-testid="semantic-domain-picker-button">
        {t('pickerLabel')}
        {selected.length ? ` (${selected.length})` : ''}
      </button>
      {open ? (
        <div className="sem-picker-list" role="listbox" aria-multiselectable="true">
          <div className="sem-picker-title">{t('pickerTitle')}</div>
          {domains.map((d) => (
            <button
              type="button"
              key={d.id}
              role="option"
              aria-selected={selected.includes(d.id)}
              title={d.description}
              className={selected.includes(d.id) ? 'sem-picker-item selected' : 'sem-picker-item'}
              onClick={() => onToggle(d.id)}
              data-testid={`semantic-domain-option-${d.id}`}
            >
              {selected.includes(d.id) ? '☑' : '☐'} {d.name}
            </button>
          ))}
          <div className="sem-muted sem-picker-footer">{t('pickerFooter')}</div>
        </div>
      ) : null}
    </div>
  );
}
