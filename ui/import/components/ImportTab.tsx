import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useTabStore } from '../../workbench/state/tabStore';
import { BlobImportForm } from './BlobImportForm';
import { EMPTY_TABLE_FORM, TableImportForm, type TableFormState } from './TableImportForm';
import '../import.css';

/** The import tab: the table form or the blob form, chosen at the top. */
export function ImportTab({ tab }: TabViewProps) {
  const { t } = useTranslation();
  const closeTab = useTabStore((s) => s.closeTab);
  const [type, setType] = useState<'table' | 'blob'>('table');
  // The table form keeps its state across switches; the blob form's goes with it.
  const [tableForm, setTableFormState] = useState<TableFormState>(EMPTY_TABLE_FORM);
  const setTableForm = useCallback(
    (update: (s: TableFormState) => TableFormState) => setTableFormState(update),
    [],
  );

  const switchTo = (next: 'table' | 'blob') => {
    if (next === type) return;
    if (next === 'table' && !window.confirm(t('importWizard:switchConfirm'))) return;
    setType(next);
  };

  return (
    <div className="imp-tab" data-testid="import-tab">
      <header className="imp-header">
        <span className="imp-header-icon" aria-hidden="true">
          ⇪
        </span>
        <div>
          <h2>{t('importWizard:title')}</h2>
          <p className="imp-muted">{t('importWizard:subtitle')}</p>
        </div>
        <button type="button" data-testid="import-close" onClick={() => closeTab(tab.id)}>
          {t('importWizard:close')}
        </button>
      </header>
      <div className="imp-segment imp-type">
        <button
          type="button"
          data-testid="import-type-table"
          className={type === 'table' ? 'active' : ''}
          onClick={() => switchTo('table')}
        >
          {t('importWizard:typeTable')}
        </button>
        <button
          type="button"
          data-testid="import-type-blob"
          className={type === 'blob' ? 'active' : ''}
          onClick={() => switchTo('blob')}
        >
          {t('importWizard:typeBlob')}
        </button>
      </div>
      {type === 'table' ? (
        <TableImportForm state={tableForm} setState={setTableForm} tabId={tab.id} />
      ) : (
        <BlobImportForm />
      )}
    </div>
  );
}
