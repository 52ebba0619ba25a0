import { useEffect, useRef, useState } from 'react';
import { translate, useT } from '../../i18n';

export type NewEntryType = 'file' | 'folder';

export interface FolderOption {
  path: string;
  label: string;
}

export interface SqlTreeNode {
  name: string;
  path: string;
  type: string;
  children?: SqlTreeNode[];
}

/** Every folder of the SQL tree, depth first, indented two spaces per level below the root. */
export function folderOptions(root: SqlTreeNode | null | undefined): FolderOption[] {
  const options: FolderOption[] = [{ path: '', label: translate('newEntry.rootFolder') }];
  const walk = (nodes: SqlTreeNode[] | undefined, depth: number) => {
    for (const node of nodes ?? []) {
      if (node.type !== 'folder') continue;
      options.push({ path: node.path, label: `${'\u00a0\u00a0'.repeat(depth)}${node.name}` });
      walk(node.children, depth + 1);
    }
  };
  walk(root?.children, 1);
  return options;
}

export interface NewFileDialogProps {
  open: boolean;
  folders: FolderOption[];
  onClose: () => void;
  onSubmit: (name: string, parentPath: string, type: NewEntryType) => void;
}

export function NewFileDialog(props: NewFileDialogProps) {
  // Mounted afresh on every open, so each opening starts from an empty form.
  return props.open ? <NewFileForm {...props} /> : null;
}

function NewFileForm({ folders, onClose, onSubmit }: NewFileDialogProps) {
  const tr = useT();
  const [type, setType] = useState<NewEntryType>('file');
  const [name, setName] = useState('');
  const [parent, setParent] = useState('');
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);

  const trimmed = name.trim();
  const isFile = type === 'file';
  const submit = () => {
    if (!trimmed) return;
    onSubmit(trimmed, parent, type);
    onClose();
  };

  return (
    <div
      className="wb-backdrop"
      data-testid="new-file-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div className="wb-dialog" role="dialog" aria-modal="true" data-testid="new-file-dialog">
        <div className="wb-dialog-header">
          <h2>{isFile ? tr('newEntry.newSqlFile') : tr('newEntry.newFolder')}</h2>
          <button
            type="button"
            className="wb-icon-button"
            title={tr('newEntry.close')}
            data-testid="new-file-close"
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <form
          className="wb-dialog-body"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <div className="wb-field">
            <span>{tr('newEntry.type')}</span>
            <div className="wb-segmented">
              <button
                type="button"
                className={isFile ? 'active' : ''}
                data-testid="new-file-type-file"
                onClick={() => setType('file')}
              >
                {tr('newEntry.sqlFile')}
              </button>
              <button
                type="button"
                className={isFile ? '' : 'active'}
                data-testid="new-file-type-folder"
                onClick={() => setType('folder')}
              >
                {tr('newEntry.folder')}
              </button>
            </div>
          </div>
          <div className="wb-field">
            <label htmlFor="new-file-name">
              {isFile ? tr('newEntry.fileName') : tr('newEntry.folderName')}
            </label>
            <input
              id="new-file-name"
              ref={input}
              value={name}
              autoComplete="off"
              placeholder={isFile ? tr('newEntry.filePlaceholder') : tr('newEntry.folderPlaceholder')}
              data-testid="new-file-name-input"
              onChange={(e) => setName(e.target.value)}
            />
            <span className="wb-hint">{isFile ? tr('newEntry.fileHint') : tr('newEntry.folderHint')}</span>
          </div>
          <div className="wb-field">
            <label htmlFor="new-file-parent">{tr('newEntry.parent')}</label>
            <select
              id="new-file-parent"
              value={parent}
              data-testid="new-file-parent-select"
              onChange={(e) => setParent(e.target.value)}
            >
              {folders.map((f) => (
                <option key={f.path} value={f.path}>
                  {f.label}
                </option>
              ))}
            </select>
          </div>
          {/* Lets Enter in the name field submit. */}
          <button type="submit" hidden />
        </form>
        <div className="wb-dialog-footer">
          <button
            type="button"
            className="wb-secondary-button"
            data-testid="new-file-cancel"
            onClick={onClose}
          >
            {tr('newEntry.cancel')}
          </button>
          <button
            type="button"
            className="wb-primary-button"
            data-testid="new-file-submit"
            disabled={!trimmed}
            onClick={submit}
          >
            {tr('newEntry.create')}
          </button>
        </div>
      </div>
    </div>
  );
}
