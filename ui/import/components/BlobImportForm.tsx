import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { importClient } from '../../api/importClient';
import { uploadBlobFiles } from '../../api/client';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { addToast } from '../../workbench/state/toastStore';
import {
  BLOB_FILE_LIMIT,
  buildBlobTableDdl,
  classifyColumns,
  DEFAULT_BLOB_FIELDS,
  formatBlobSize,
  readAllEntries,
  toggleBlobField,
  togglePrimaryKey,
  type BlobFieldConfig,
  type ImportMode,
  type TableColumn,
} from '../state/importRules';
import { useTableCheck } from '../state/useTableCheck';
import { ConnectionPicker, useInitialTarget } from './ConnectionPicker';
import { DdlEditor } from './DdlEditor';
import { TableNameField } from './TableNameField';

type EntryStatus = 'pending' | 'invalid' | 'uploading' | 'success' | 'failed';

interface FileEntry {
  uid: string;
  file: File;
  name: string;
  size: number;
  mimeType: string;
  status: EntryStatus;
  errorMessage?: string;
}

interface Mapping {
  contentColumn: string;
  fileNameColumn: string;
  mimeTypeColumn: string;
  fileSizeColumn: string;
}

const EMPTY_MAPPING: Mapping = {
  contentColumn: '',
  fileNameColumn: '',
  mimeTypeColumn: '',
  fileSizeColumn: '',
};

const ENTRY_KEY: Record<EntryStatus, string> = {
  pending: 'entryPending',
  invalid: 'entryInvalid',
  uploading: 'entryUploading',
  success: 'entrySuccess',
  failed: 'entryFailed',
};

/** The blob page of the import tab: files become rows of one table, their bytes in a BLOB column. */
export function BlobImportForm() {
  const { t } = useTranslation();
  const initial = useInitialTarget();
  const [connectionId, setConnectionId] = useState(initial.connectionId);
  const [project, setProject] = useState(initial.project);
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [dragging, setDragging] = useState(false);
  const [mode, setMode] = useState<ImportMode>('new_table');
  const [newName, setNewName] = useState('');
  const [existingName, setExistingName] = useState('');
  const [fields, setFields] = useState<BlobFieldConfig>(DEFAULT_BLOB_FIELDS);
  const [ddl, setDdl] = useState('');
  const [ddlEdited, setDdlEdited] = useState(false);
  const [columns, setColumns] = useState<TableColumn[]>([]);
  const [columnsLoading, setColumnsLoading] = useState(false);
  const [columnsError, setColumnsError] = useState<string | null>(null);
  const [mapping, setMapping] = useState<Mapping>(EMPTY_MAPPING);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const filesInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const check = useTableCheck({ errorText: t('importWizard:errCheck') });

  useEffect(() => {
    if (!connectionId && initial.connectionId) {
      setConnectionId(initial.connectionId);
      setProject(initial.project);
    }
  }, [initial.connectionId, initial.project, connectionId]);

  const addFiles = (files: readonly File[]) => {
    const added = files.map<FileEntry>((file) => {
      const base = {
        uid: crypto.randomUUID(),
        file,
        name: file.name,
        size: file.size,
        mimeType: file.type || 'application/octet-stream',
      };
      if (file.size === 0)
        return { ...base, status: 'invalid', errorMessage: t('import:emptyFile', { name: file.name }) };
      if (file.size > BLOB_FILE_LIMIT)
        return { ...base, status: 'invalid', errorMessage: t('import:fileTooLarge', { name: file.name }) };
      return { ...base, status: 'pending' };
    });
    setEntries((list) => [...list, ...added]);
  };

  const onDrop = async (event: React.DragEvent) => {
    event.preventDefault();
    setDragging(false);
    const items = Array.from(event.dataTransfer.items);
    const plain = Array.from(event.dataTransfer.files);
    const files: File[] = [];
    for (let i = 0; i < items.length; i += 1) {
      const entry = items[i]?.webkitGetAsEntry?.();
      if (!entry) {
        const file = plain[i];
        if (file) files.push(file);
        continue;
      }
      try {
        if (entry.isFile) {
          files.push(await new Promise<File>((ok, fail) => (entry as FileSystemFileEntry).file(ok, fail)));
        } else if (entry.isDirectory) {
          // Every entry of the folder, over as many reads as it takes; sub-folders are not entered.
          const children = await readAllEntries((entry as FileSystemDirectoryEntry).createReader());
          for (const child of children) {
            if (!child.isFile) continue;
            files.push(await new Promise<File>((ok, fail) => (child as FileSystemFileEntry).file(ok, fail)));
          }
        }
      } catch (e) {
        console.warn('skipped an item that cannot be read', e);
      }
    }
    addFiles(files);
  };

  // The DDL follows the name and the fields until the user edits it.
  useEffect(() => {
    if (mode !== 'new_table' || !newName.trim() || ddlEdited) return;
    const timer = setTimeout(() => setDdl(buildBlobTableDdl(newName.trim(), fields)), 500);
    return () => clearTimeout(timer);
  }, [newName, fields, ddlEdited, mode]);

  // The existing table's columns, for the mapping.
  const client = useConnectionStore((s) => (connectionId ? s.getClientByConnectionId(connectionId) : null));
  useEffect(() => {
    if (mode !== 'existing_table' || !existingName.trim() || !connectionId || !project) {
      setColumns([]);
      return;
    }
    let stale = false;
    setColumnsLoading(true);
    setColumnsError(null);
    (async () => {
      try {
        if (!client) throw new Error(t('importWizard:connUnavailable'));
        const loaded = await client.getTableColumns<TableColumn[]>(existingName.trim(), project);
        if (stale) return;
        const list = Array.isArray(loaded) ? loaded : [];
        setColumns(list);
        setMapping((m) => (list.some((c) => c.name === m.contentColumn) ? m : EMPTY_MAPPING));
      } catch (e) {
        if (stale) return;
        setColumns([]);
        setColumnsError(e instanceof Error && e.message ? e.message : t('importWizard:schemaFailed'));
      } finally {
        if (!stale) setColumnsLoading(false);
      }
    })();
    return () => {
      stale = true;
    };
  }, [mode, existingName, connectionId, project, client, t]);

  const classes = useMemo(() => classifyColumns(columns), [columns]);
  const valid = entries.filter((e) => e.status !== 'invalid');
  const currentName = mode === 'new_table' ? newName : existingName;
  const canSubmit =
    !submitting &&
    valid.length > 0 &&
    !!connectionId &&
    !!project &&
    (mode === 'new_table'
      ? !!newName.trim() && check.tableExists !== true && !!ddl.trim()
      : !!existingName.trim() && !!mapping.contentColumn);

  const nameChanged = (value: string, which: ImportMode) => {
    if (which === 'new_table') setNewName(value);
    else setExistingName(value);
    check.setTableExists(null);
    check.schedule(value, project, connectionId, which);
  };

  const switchMode = (next: ImportMode) => {
    setMode(next);
    check.setTableExists(null);
    const name = next === 'new_table' ? newName : existingName;
    if (name && project && connectionId) void check.runCheck(name, project, connectionId, next);
  };

  const submit = async () => {
    setSubmitting(true);
    setError(null);
    let uploadedUids = new Set<string>();
    try {
      if (!client) throw new Error(t('importWizard:connUnavailable'));
      const pending = entries.filter((e) => e.status === 'pending');
      if (pending.length === 0) throw new Error(t('importWizard:noPending'));
      const uids = new Set(pending.map((e) => e.uid));
      setEntries((list) => list.map((e) => (uids.has(e.uid) ? { ...e, status: 'uploading' } : e)));
      const uploaded = await uploadBlobFiles<{ fileIds?: { fileId: string }[] }>(pending.map((e) => e.file));
      uploadedUids = uids;
      setEntries((list) => list.map((e) => (e.status === 'uploading' ? { ...e, status: 'success' } : e)));
      const blobMapping =
        mode === 'new_table'
          ? {
              contentColumn: fields.contentField,
              ...(fields.enableFileName ? { fileNameColumn: fields.fileNameField } : {}),
              ...(fields.enableMimeType ? { mimeTypeColumn: fields.mimeTypeField } : {}),
              ...(fields.enableFileSize ? { fileSizeColumn: fields.fileSizeField } : {}),
            }
          : Object.fromEntries(Object.entries(mapping).filter(([, v]) => v));
      const response = await importClient.createTask({
        fileId: '',
        fileName: 'batch-blob-import',
        fileType: 'blob',
        targetProject: project,
        targetTable: currentName.trim(),
        importMode: mode,
        ...(mode === 'new_table' ? { ddl } : {}),
        fileIds: (uploaded?.fileIds ?? []).map((f) => f.fileId),
        blobMapping,
        fileSize: pending.reduce((sum, e) => sum + e.size, 0),
        connectionId,
      });
      if (!response.ok) {
        let detail = '';
        try {
          detail = ((await response.json()) as { message?: string }).message ?? '';
        } catch {
          detail = '';
        }
        const base = t('importWizard:errBlobCreate', {
          status: response.statusText || String(response.status),
        });
        throw new Error(detail ? `${base} (${detail})` : base);
      }
      addToast(t('importWizard:blobCreated'), 'success');
      setEntries([]);
      setNewName('');
      setExistingName('');
      setDdl('');
      setDdlEdited(false);
    } catch (e) {
      const message = e instanceof Error && e.message ? e.message : t('importWizard:blobFailed');
      setError(message);
      addToast(message, 'error');
      // Files whose upload worked but whose task was not created were not imported: they go back
      // to waiting, so they neither read as done nor block a retry.
      setEntries((list) =>
        list.map((x) =>
          x.status === 'uploading'
            ? { ...x, status: 'failed', errorMessage: t('importWizard:uploadFailedEntry') }
            : uploadedUids.has(x.uid) && x.status === 'success'
              ? { ...x, status: 'pending' }
              : x,
        ),
      );
    } finally {
      setSubmitting(false);
    }
  };

  const fieldRow = (
    row: 'enableFileName' | 'enableMimeType' | 'enableFileSize',
    nameKey: 'fileNameField' | 'mimeTypeField' | 'fileSizeField',
    type: string,
  ) => (
    <div className="imp-row" key={row}>
      <input
        type="checkbox"
        checked={fields[row]}
        onChange={(e) => setFields((f) => toggleBlobField(f, row, e.target.checked))}
      />
      <input
        value={fields[nameKey]}
        disabled={!fields[row]}
        onChange={(e) =>
          setFields((f) => ({
            ...f,
            [nameKey]: e.target.value,
            primaryKeyFields: f.primaryKeyFields.map((k) => (k === f[nameKey] ? e.target.value : k)),
          }))
        }
      />
      <span className="imp-badge">{type}</span>
    </div>
  );

  const keyCandidates = [
    fields.enableFileName ? ([fields.fileNameField, 'STRING'] as [string, string]) : null,
    fields.enableMimeType ? ([fields.mimeTypeField, 'STRING'] as [string, string]) : null,
    fields.enableFileSize ? ([fields.fileSizeField, 'BIGINT'] as [string, string]) : null,
  ].filter((x): x is [string, string] => x !== null);

  const option = (c: TableColumn) => (
    <option key={c.name} value={c.name}>
      {c.comment ? `${c.name} (${c.comment})` : c.name}
    </option>
  );

  return (
    <div className="imp-scroll" data-testid="blob-import-form">
      <div className="imp-card">{t('import:blobDescription')}</div>
      <ConnectionPicker
        connectionId={connectionId}
        project={project}
        disabled={submitting}
        selectTestId="blob-connection-select"
        projectTestId="blob-target-project"
        onChange={(id, p) => {
          setConnectionId(id);
          setProject(p);
          check.setTableExists(null);
        }}
      />
      <div className="imp-card">
        <h3 className="imp-card-title">{t('import:selectFile')}</h3>
        <div
          className={`imp-drop ${dragging ? 'imp-drop-over' : ''}`}
          data-testid="blob-drop-zone"
          onClick={(e) => e.target === e.currentTarget && filesInput.current?.click()}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={(e) => void onDrop(e)}
        >
          <div>{t(dragging ? 'importWizard:dropRelease' : 'importWizard:blobDrop')}</div>
          <div className="imp-hint">{t('importWizard:blobHint')}</div>
          <div className="imp-row">
            <button type="button" data-testid="blob-choose-files" onClick={() => filesInput.current?.click()}>
              {t('importWizard:chooseFiles')}
            </button>
            <button type="button" onClick={() => folderInput.current?.click()}>
              {t('importWizard:chooseFolder')}
            </button>
          </div>
          <input
            ref={filesInput}
            type="file"
            multiple
            hidden
            data-testid="blob-file-input"
            onChange={(e) => {
              addFiles(Array.from(e.target.files ?? []));
              e.target.value = '';
            }}
          />
          <input
            ref={folderInput}
            type="file"
            hidden
            {...{ webkitdirectory: '' }}
            onChange={(e) => {
              addFiles(Array.from(e.target.files ?? []));
              e.target.value = '';
            }}
          />
        </div>
      </div>
      {entries.length > 0 && (
        <div className="imp-card">
          <h3 className="imp-card-title">{t('importWizard:selectedFiles')}</h3>
          <div className="imp-muted" data-testid="blob-summary">
            {t('import:importSummary', {
              count: valid.length,
              size: formatBlobSize(valid.reduce((s, e) => s + e.size, 0)),
            })}
          </div>
          <table className="imp-files">
            <thead>
              <tr>
                <th>{t('importWizard:colName')}</th>
                <th>{t('importWizard:colType')}</th>
                <th>{t('importWizard:colSize')}</th>
                <th>{t('importWizard:colStatus')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {entries.map((e) => (
                <tr key={e.uid} data-testid="blob-file-row" data-status={e.status}>
                  <td className="imp-file-name" title={e.name}>
                    {e.name}
                  </td>
                  <td>{e.mimeType}</td>
                  <td>{formatBlobSize(e.size)}</td>
                  <td>{e.errorMessage ?? t(`importWizard:${ENTRY_KEY[e.status]}`)}</td>
                  <td>
                    <button
                      type="button"
                      title={t('importWizard:removeFile')}
                      aria-label={t('importWizard:removeFile')}
                      disabled={e.status === 'uploading'}
                      onClick={() => setEntries((list) => list.filter((x) => x.uid !== e.uid))}
                    >
                      ✕
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div className="imp-card">
        <h3 className="imp-card-title">{t('import:importMode')}</h3>
        <div className="imp-segment">
          <button
            type="button"
            data-testid="blob-mode-new-table"
            className={mode === 'new_table' ? 'active' : ''}
            onClick={() => switchMode('new_table')}
          >
            {t('import:newTable')}
          </button>
          <button
            type="button"
            data-testid="blob-mode-existing-table"
            className={mode === 'existing_table' ? 'active' : ''}
            onClick={() => switchMode('existing_table')}
          >
            {t('import:existingTable')}
          </button>
        </div>
      </div>
      {mode === 'new_table' ? (
        <div className="imp-card">
          <h3 className="imp-card-title">{t('importWizard:newTableCard')}</h3>
          <TableNameField
            label={t('importWizard:tableLabel')}
            value={newName}
            placeholder="my_blob_table"
            disabled={!connectionId}
            mode="new_table"
            tableExists={check.tableExists}
            checking={check.checking}
            testId="blob-create-table-name"
            onChange={(v) => nameChanged(v, 'new_table')}
          />
          <h4>{t('import:fieldConfig')}</h4>
          <div className="imp-row">
            <input type="checkbox" checked disabled />
            <input
              value={fields.contentField}
              placeholder="content"
              onChange={(e) => setFields((f) => ({ ...f, contentField: e.target.value }))}
            />
            <span className="imp-badge">BLOB</span>
          </div>
          {fieldRow('enableFileName', 'fileNameField', 'STRING')}
          {fieldRow('enableMimeType', 'mimeTypeField', 'STRING')}
          {fieldRow('enableFileSize', 'fileSizeField', 'BIGINT')}
          <label className="imp-row">
            <input
              type="checkbox"
              checked={fields.enablePrimaryKey}
              onChange={(e) => setFields((f) => togglePrimaryKey(f, e.target.checked))}
            />
            {t('importWizard:createPk')}
          </label>
          {fields.enablePrimaryKey && (
            <div>
              <div className="imp-hint">{t('importWizard:pkNote')}</div>
              {keyCandidates.map(([name, type]) => (
                <label key={name} className="imp-row">
                  <input
                    type="checkbox"
                    checked={fields.primaryKeyFields.includes(name)}
                    onChange={(e) =>
                      setFields((f) => ({
                        ...f,
                        primaryKeyFields: e.target.checked
                          ? [...f.primaryKeyFields, name]
                          : f.primaryKeyFields.filter((k) => k !== name),
                      }))
                    }
                  />
                  {`${name} (${type})`}
                </label>
              ))}
            </div>
          )}
          {ddl && (
            <>
              <h4>{t('import:generateDDL')}</h4>
              <DdlEditor
                value={ddl}
                testId="blob-ddl-editor"
                onChange={(v) => {
                  if (v !== ddl) setDdlEdited(true);
                  setDdl(v);
                }}
              />
            </>
          )}
        </div>
      ) : (
        <div className="imp-card">
          <h3 className="imp-card-title">{t('importWizard:existingCard')}</h3>
          <TableNameField
            label={t('importWizard:existingLabel')}
            value={existingName}
            placeholder="existing_table_name"
            disabled={!connectionId}
            mode="existing_table"
            tableExists={check.tableExists}
            checking={check.checking}
            testId="blob-existing-table-name"
            onChange={(v) => nameChanged(v, 'existing_table')}
          />
          {existingName.trim() && (
            <div>
              <h4>{t('import:fieldMapping')}</h4>
              {columnsLoading ? (
                <div className="imp-muted">{t('importWizard:loadingSchema')}</div>
              ) : columnsError ? (
                <div className="imp-error-text">{columnsError}</div>
              ) : columns.length > 0 && classes.content.length === 0 ? (
                <div className="imp-error-text" data-testid="blob-no-blob-column">
                  {t('import:noBlobColumn')}
                </div>
              ) : columns.length > 0 ? (
                <div className="imp-mapping">
                  <label className="imp-field">
                    <span>
                      {t('import:contentColumn')} <span className="imp-badge">BLOB</span>
                    </span>
                    <select
                      data-testid="blob-content-column"
                      value={mapping.contentColumn}
                      onChange={(e) => setMapping((m) => ({ ...m, contentColumn: e.target.value }))}
                    >
                      <option value="">{t('importWizard:choose')}</option>
                      {classes.content.map(option)}
                    </select>
                  </label>
                  <label className="imp-field">
                    <span>
                      {t('import:fileNameColumn')} <span className="imp-badge">STRING</span>
                    </span>
                    <select
                      value={mapping.fileNameColumn}
                      onChange={(e) => setMapping((m) => ({ ...m, fileNameColumn: e.target.value }))}
                    >
                      <option value="">{t('importWizard:noMapping')}</option>
                      {classes.text.filter((c) => c.name !== mapping.mimeTypeColumn).map(option)}
                    </select>
                  </label>
                  <label className="imp-field">
                    <span>
                      {t('import:mimeTypeColumn')} <span className="imp-badge">STRING</span>
                    </span>
                    <select
                      value={mapping.mimeTypeColumn}
                      onChange={(e) => setMapping((m) => ({ ...m, mimeTypeColumn: e.target.value }))}
                    >
                      <option value="">{t('importWizard:noMapping')}</option>
                      {classes.text.filter((c) => c.name !== mapping.fileNameColumn).map(option)}
                    </select>
                  </label>
                  <label className="imp-field">
                    <span>
                      {t('import:fileSizeColumn')} <span className="imp-badge">BIGINT</span>
                    </span>
                    <select
                      value={mapping.fileSizeColumn}
                      onChange={(e) => setMapping((m) => ({ ...m, fileSizeColumn: e.target.value }))}
                    >
                      <option value="">{t('importWizard:noMapping')}</option>
                      {classes.size.map(option)}
                    </select>
                  </label>
                </div>
              ) : null}
            </div>
          )}
        </div>
      )}
      {error && (
        <div className="imp-error-block" role="alert" data-testid="blob-error">
          <strong>{t('importWizard:errorTitle')}</strong>
          <div>{error}</div>
          <button type="button" aria-label={t('importWizard:closeError')} onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="imp-bottom">
        <span className="imp-muted">
          {!connectionId ? t('importWizard:footerNoConn') : !project ? t('importWizard:footerNoProject') : ''}
        </span>
        <button
          type="button"
          className="imp-primary"
          data-testid="blob-import-submit"
          disabled={!canSubmit}
          onClick={() => void submit()}
        >
          {submitting ? (
            <>
              <span className="imp-spinner" /> {t('importWizard:submitting')}
            </>
          ) : (
            t('import:startImport')
          )}
        </button>
      </div>
    </div>
  );
}
