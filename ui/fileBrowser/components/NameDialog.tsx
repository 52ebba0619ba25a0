import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

export interface NameDialogProps {
  title: string;
  placeholder: string;
  confirmText: string;
  initial?: string;
  /** The part of the initial text to select, [start, end). */
  selection?: [number, number];
  testId: string;
  /** Answers the error key to show under the field, or null when the name is fine. */
  validate: (name: string) => string | null;
  onConfirm: (name: string) => void;
  onCancel: () => void;
}

/** A small modal with one name field; Enter confirms, Escape cancels. */
export function NameDialog({
  title,
  placeholder,
  confirmText,
  initial = '',
  selection,
  testId,
  validate,
  onConfirm,
  onCancel,
}: NameDialogProps) {
  const { t } = useTranslation('fileBrowser');
  const [value, setValue] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    if (selection) el.setSelectionRange(selection[0], selection[1]);
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = () => {
    const problem = validate(value);
    if (problem) {
      setError(problem);
      return;
    }
    onConfirm(value.trim());
  };

  return (
    <div className="wb-backdrop top" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="wb-dialog fb-name-dialog" role="dialog" aria-modal="true" data-testid={testId}>
        <div className="wb-dialog-header">
          <span>{title}</span>
        </div>
        <div className="wb-dialog-body">
          <div className="wb-field">
            <input
              ref={input}
              value={value}
              placeholder={placeholder}
              autoComplete="off"
              data-testid={`${testId}-input`}
              onChange={(e) => {
                setValue(e.target.value);
                setError(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  submit();
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  onCancel();
                }
              }}
            />
            {error && (
              <span className="fb-field-error" data-testid={`${testId}-error`}>
                {t(error)}
              </span>
            )}
          </div>
        </div>
        <div className="wb-dialog-footer">
          <button type="button" className="wb-secondary-button" onClick={onCancel}>
            {t('cancel')}
          </button>
          <button
            type="button"
            className="wb-primary-button"
            data-testid={`${testId}-confirm`}
            onClick={submit}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
