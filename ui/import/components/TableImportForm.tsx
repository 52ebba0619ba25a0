import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useTabStore } from '../../workbench/state/tabStore';
import { addToast } from '../../workbench/state/toastStore';
import {
  createImportTask,
  generateDdl,
  previewImportFile,
  uploadImportFile,
  type Cell,
} from '../api/importApi';
import {
  DDL_STAGES,
  existenceContradicts,
  fileTypeOf,
  normaliseTableName,
  sizeInMB,
  type ImportMode,
} from '../state/importRules';
import { useTableCheck } from '../state/useTableCheck';
import { ConnectionPicker, useInitialTarget } from './ConnectionPicker';
import { DdlEditor } from './DdlEditor';
import { TableNameField } from './TableNameField';

export interface TableFormState {
  file: File | null;
  fileId: string;
  connectionId: string;
  targetProject: string;
  targetTable: string;
  importMode: ImportMode;
  ddl: string;
  sampleData: Cell[][];
}

export const EMPTY_TABLE_FORM: TableFormState = {
  file: null,
  fileId: '',
  connectionId: '',
  targetProject: '',
  targetTable: '',
  importMode: 'new_table',
  ddl: '',
  sampleData: [],
};

interface Generation {
  running: boolean;
  percent: number;
  status: string;
}

export interface TableImportFormProps {
  state: TableFormState;
  setState: (update: (s: TableFormState) => TableFormState) => void;
  tabId: string;
}

/** The table import of the import tab: file, mode, target, preview, DDL and submit. */
export function TableImportForm({ state, setState, tabId }: TableImportFormProps) {
  const { t } = useTranslation();
  const closeTab = useTabStore((s) => s.closeTab);
  const [busy, setBusy] = useState(false);
  const [gen, setGen] = useState<Generation>({ running: false, percent: 0, status: '' });
  const abort = useRef<AbortController | null>(null);
  const stageTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const initial = useInitialTarget();

  const check = useTableCheck({
    errorText: t('importWizard:errCheck'),
    onChecked: (name, exists, mode) => {
      if (mode === 'new_table' && exists) addToast(t('importWizard:existsToastNew', { name }), 'info');
      if (mode === 'existing_table' && !exists)
        addToast(t('importWizard:missingToastExisting', { name }), 'info');
    },
    onError: (message) => addToast(t('importWizard:checkError', { message }), 'error'),
  });

  // The current context's connection is taken over when it appears while none is chosen.
  useEffect(() => {
    if (!state.connectionId && initial.connectionId)
      setState((s) => ({ ...s, connectionId: initial.connectionId, targetProject: initial.project }));
  }, [initial.connectionId, initial.project, state.connectionId, setState]);

  useEffect(
    () => () => {
      abort.current?.abort();
      if (stageTimer.current) clearInterval(stageTimer.current);
    },
    [],
  );

  const chooseFile = async (file: File) => {
    setState((s) => ({ ...s, file, fileId: '', sampleData: [] }));
    setBusy(true);
    try {
      const fileId = await uploadImportFile(file, t('importWizard:errUpload'));
      setState((s) => ({ ...s, fileId }));
      const sampleData = await previewImportFile(fileId, t('importWizard:errPreview'));
      setState((s) => ({ ...s, sampleData }));
      addToast(t('importWizard:uploadSuccess'), 'success');
    } catch (error) {
      addToast(t('importWizard:processFailed', { message: messageOf(error) }), 'error');
    } finally {
      setBusy(false);
    }
  };

  const setMode = (importMode: ImportMode) => {
    setState((s) => ({ ...s, importMode }));
    if (state.targetTable && state.targetProject && state.connectionId)
      void check.runCheck(state.targetTable, state.targetProject, state.connectionId, importMode);
  };

  const stopStages = () => {
    if (stageTimer.current) clearInterval(stageTimer.current);
    stageTimer.current = null;
  };

  const generate = async () => {
    if (!state.file || !state.targetTable.trim()) {
      addToast(t('importWizard:needFileAndName'), 'error');
      return;
    }
    abort.current?.abort();
    stopStages();
    const controller = new AbortController();
    abort.current = controller;
    setGen({ running: true, percent: 0, status: t('importWizard:stagePrepare') });
    let stage = 0;
    stageTimer.current = setInterval(() => {
      const next = DDL_STAGES[stage];
      if (next) setGen((g) => ({ ...g, percent: next[0], status: t(`importWizard:${next[1]}`) }));
      stage += 1;
      if (stage >= DDL_STAGES.length) stopStages();
    }, 800);
    try {
      const { ddl, fallback } = await generateDdl(
        {
          fileName: state.file.name,
          sampleData: state.sampleData.slice(0, 10),
          targetTable: state.targetTable,
        },
        controller.signal,
        (status) => t('importWizard:errDdl', { status }),
      );
      stopStages();
      setState((s) => ({ ...s, ddl }));
      setGen({ running: true, percent: 100, status: t('importWizard:ddlSuccess') });
      addToast(t('importWizard:ddlSuccess'), 'success');
      if (fallback === 'no_model') addToast(t('importDdl:inferredNoModel'), 'info');
      if (fallback === 'model_unusable') addToast(t('importDdl:inferredModelUnusable'), 'info');
      setTimeout(() => setGen((g) => (g.running ? g : { ...g, percent: 0, status: '' })), 2000);
    } catch (error) {
      stopStages();
      if (controller.signal.aborted) {
        setGen((g) => ({ ...g, status: t('importWizard:ddlCancelledStatus') }));
        addToast(t('importWizard:ddlCancelled'), 'info');
      } else {
        setGen((g) => ({ ...g, status: t('importWizard:ddlFailedShort') }));
        addToast(t('importWizard:ddlFailed', { message: messageOf(error) }), 'error');
      }
    } finally {
      if (abort.current === controller) abort.current = null;
      setGen((g) => ({ ...g, running: false }));
    }
  };

  const name = normaliseTableName(state.targetTable);
  const contradicts = existenceContradicts(state.importMode, check.tableExists);
  const canSubmit =
    !busy &&
    !!state.file &&
    !!state.connectionId &&
    !!state.targetProject &&
    name !== '' &&
    !(state.importMode === 'new_table' && !state.ddl.trim()) &&
    !contradicts;

  const submit = async () => {
    const fail = (key: string) => addToast(t(`importWizard:${key}`), 'error');
    if (!state.file) return fail('errNoFile');
    if (!state.connectionId) return fail('errNoConnection');
    if (!state.targetProject) return fail('errNoProject');
    if (!name) return fail('errNoName');
    if (state.importMode === 'new_table' && check.tableExists === true) return fail('errNewExists');
    if (state.importMode === 'existing_table' && check.tableExists === false)
      return fail('errExistingMissing');
    if (state.importMode === 'new_table' && !state.ddl.trim()) return fail('errNoDdl');
    setBusy(true);
    try {
      let fileType: string;
      try {
        fileType = fileTypeOf(state.file.name);
      } catch {
        throw new Error(t('importWizard:errUnsupported'));
      }
      await createImportTask(
        {
          fileId: state.fileId,
          fileName: state.file.name,
          fileType,
          fileSize: state.file.size,
          targetProject: state.targetProject,
          targetTable: name,
          importMode: state.importMode,
          ...(state.importMode === 'new_table' ? { ddl: state.ddl } : {}),
          connectionId: state.connectionId,
        },
        (status) => t('importWizard:errCreate', { status }),
      );
      addToast(t('importWizard:taskCreated'), 'success');
      setState((s) => ({ ...s, file: null, fileId: '', sampleData: [], ddl: '', targetTable: '' }));
      check.setTableExists(null);
    } catch (error) {
      addToast(t('importWizard:importFailed', { message: messageOf(error) }), 'error');
    } finally {
      setBusy(false);
    }
  };

  const header = state.sampleData[0] ?? [];
  const body = state.sampleData.slice(1, 21);

  return (
    <>
      <div className="imp-scroll">
        <div className="imp-card">
          <h3 className="imp-card-title">{t('importWizard:fileCard')}</h3>
          <div
            className="imp-drop"
            role="button"
            tabIndex={0}
            onClick={() => !busy && fileInput.current?.click()}
            onKeyDown={(e) => e.key === 'Enter' && !busy && fileInput.current?.click()}
          >
            <input
              ref={fileInput}
              type="file"
              hidden
              accept=".csv,.xlsx,.xls,.parquet"
              data-testid="import-file-input"
              disabled={busy}
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) void chooseFile(file);
              }}
            />
            <div>{t('importWizard:dropHint')}</div>
            <div className="imp-hint">{t('importWizard:formats')}</div>
          </div>
          {state.file && (
            <div className="imp-file-line" data-testid="import-chosen-file">
              <span className="imp-file-name">{state.file.name}</span>
              <span className="imp-muted">{sizeInMB(state.file.size)}</span>
              <button
                type="button"
                data-testid="import-remove-file"
                onClick={() => setState((s) => ({ ...s, file: null, fileId: '', sampleData: [] }))}
              >
                {t('importWizard:remove')}
              </button>
            </div>
          )}
        </div>

        <div className="imp-card">
          <h3 className="imp-card-title">{t('importWizard:modeCard')}</h3>
          <div className="imp-segment">
            <button
              type="button"
              data-testid="import-mode-new-table"
              className={state.importMode === 'new_table' ? 'active' : ''}
              onClick={() => setMode('new_table')}
            >
              {t('importWizard:modeNew')}
            </button>
            <button
              type="button"
              data-testid="import-mode-existing-table"
              className={state.importMode === 'existing_table' ? 'active' : ''}
              onClick={() => setMode('existing_table')}
            >
              {t('importWizard:modeExisting')}
            </button>
          </div>
          <p className="imp-hint">
            {t(
              state.importMode === 'new_table' ? 'importWizard:modeNewHint' : 'importWizard:modeExistingHint',
            )}
          </p>
        </div>

        <ConnectionPicker
          connectionId={state.connectionId}
          project={state.targetProject}
          disabled={busy}
          selectTestId="import-connection-select"
          projectTestId="import-target-project"
          onChange={(connectionId, targetProject) => {
            setState((s) => ({ ...s, connectionId, targetProject }));
            check.setTableExists(null);
          }}
        />
        <div className="imp-card">
          <TableNameField
            label={t('importWizard:tableLabel')}
            value={state.targetTable}
            placeholder={t('importWizard:tablePlaceholder')}
            disabled={busy || !state.connectionId}
            mode={state.importMode}
            tableExists={check.tableExists}
            checking={check.checking}
            testId="import-target-table"
            onChange={(targetTable) => {
              setState((s) => ({ ...s, targetTable }));
              check.schedule(targetTable, state.targetProject, state.connectionId, state.importMode);
            }}
          />
        </div>

        {state.sampleData.length > 0 && (
          <div className="imp-card" data-testid="import-preview">
            <h3 className="imp-card-title">
              {t('importWizard:previewCard')}{' '}
              <span className="imp-muted">
                {t('importWizard:previewCount', { count: Math.min(state.sampleData.length, 20) })}
              </span>
            </h3>
            <div className="imp-preview">
              <table>
                <thead>
                  <tr>
                    {header.map((cell, i) => {
                      const text = cellText(cell) || t('importWizard:columnN', { n: i + 1 });
                      return (
                        <th key={i} title={text}>
                          {text}
                        </th>
                      );
                    })}
                  </tr>
                </thead>
                <tbody>
                  {body.map((row, r) => (
                    <tr key={r}>
                      {row.map((cell, c) => {
                        const text = cellText(cell) || t('importWizard:nullCell');
                        return (
                          <td key={c} title={text} className={cellText(cell) ? '' : 'imp-null'}>
                            {text}
                          </td>
                        );
                      })}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </div>
        )}

        {state.importMode === 'new_table' && (
          <div className="imp-card">
            <h3 className="imp-card-title">{t('importWizard:ddlCard')}</h3>
            {gen.running && (
              <div className="imp-generation" data-testid="import-ddl-progress">
                <span className="imp-spinner" />
                <span>{t('importWizard:ddlRunning')}</span>
                <span>{gen.percent}%</span>
                <div className="imp-bar">
                  <div style={{ width: `${gen.percent}%` }} />
                </div>
                <span className="imp-muted">{gen.status}</span>
                <button
                  type="button"
                  data-testid="import-cancel-ddl-generation"
                  onClick={() => abort.current?.abort()}
                >
                  {t('importWizard:cancel')}
                </button>
              </div>
            )}
            <div className="imp-row">
              <button
                type="button"
                data-testid="import-generate-ddl"
                disabled={gen.running || !state.file || !state.targetTable.trim()}
                onClick={() => void generate()}
              >
                {gen.running ? t('importWizard:generating') : t('importWizard:generate')}
              </button>
              <span className="imp-hint">{t('importWizard:generateHint')}</span>
            </div>
            {!gen.running && gen.status && (
              <div className="imp-muted" data-testid="import-ddl-status">
                {gen.status}
              </div>
            )}
            <DdlEditor
              value={state.ddl}
              readOnly={busy}
              onChange={(ddl) => setState((s) => ({ ...s, ddl }))}
            />
            <p className="imp-hint">{t('importWizard:editorHint')}</p>
          </div>
        )}
      </div>
      <div className="imp-bottom">
        <span className="imp-muted">
          {state.file
            ? [
                state.file.name,
                t(state.importMode === 'new_table' ? 'importWizard:modeNew' : 'importWizard:modeExisting'),
                ...(state.targetTable ? [state.targetTable] : []),
              ].join(' • ')
            : t('importWizard:noFileChosen')}
        </span>
        <span className="imp-row">
          <button type="button" data-testid="import-cancel" disabled={busy} onClick={() => closeTab(tabId)}>
            {t('importWizard:cancel')}
          </button>
          <button
            type="button"
            className="imp-primary"
            data-testid="import-submit"
            disabled={!canSubmit}
            onClick={() => void submit()}
          >
            {busy ? (
              <>
                <span className="imp-spinner" /> {t('importWizard:submitting')}
              </>
            ) : (
              t('importWizard:submit')
            )}
          </button>
        </span>
      </div>
    </>
  );
}

function cellText(cell: Cell | undefined): string {
  if (cell === null || cell === undefined) return '';
  return String(cell);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
