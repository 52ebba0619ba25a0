import { useTranslation } from 'react-i18next';
import { tableFieldState, type ImportMode } from '../state/importRules';

export interface TableNameFieldProps {
  label: string;
  value: string;
  placeholder: string;
  disabled: boolean;
  mode: ImportMode;
  tableExists: boolean | null;
  checking: boolean;
  testId: string;
  onChange: (value: string) => void;
}

/** A table name with its check state: border and icon, then the hint once existence is known. */
export function TableNameField(props: TableNameFieldProps) {
  const { t } = useTranslation();
  const state = tableFieldState(props.mode, props.tableExists, props.checking);
  const hint =
    props.tableExists === null || props.checking
      ? null
      : props.mode === 'new_table'
        ? t(props.tableExists ? 'importWizard:hintNewExists' : 'importWizard:hintNewFree')
        : t(props.tableExists ? 'importWizard:hintExistingExists' : 'importWizard:hintExistingMissing');
  return (
    <label className="imp-field">
      <span>{props.label}</span>
      <span className={`imp-name-box imp-name-${state}`} data-state={state}>
        <input
          data-testid={props.testId}
          value={props.value}
          placeholder={props.placeholder}
          disabled={props.disabled}
          onChange={(e) => props.onChange(e.target.value)}
        />
        <span className="imp-name-icon" aria-hidden="true">
          {props.checking ? (
            <span className="imp-spinner" />
          ) : state === 'valid' ? (
            '✓'
          ) : state === 'invalid' ? (
            '✕'
          ) : (
            ''
          )}
        </span>
      </span>
      {hint && (
        <span className={`imp-name-hint imp-name-hint-${state}`} data-testid={`${props.testId}-hint`}>
          {hint}
        </span>
      )}
    </label>
  );
}
