import { useEffect, useRef, useState } from 'react';
import { CompileErrors, CompileWarnings } from './CompileWarnings';
import { readCompileErrors, readCompileWarnings } from '../model/compileWarnings';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../api/knowledgeClient';
import { streamSemanticEnhancement, type EnhanceStreamHandle } from '../../api/semanticStream';
import type { TabViewProps } from '../../workbench/components/viewRegistry';
import { useConnectionStore } from '../../workbench/state/connectionStore';
import { useTabStore } from '../../workbench/state/tabStore';
import { TableSelectorDialog } from '../../views/tableSelector/TableSelectorDialog';
import { isRaw, readPackage, scopeToUpper, text, writePackage, type PackageDocs } from '../model/document';
import { readServerLogLine, serverLogText, type ServerLogLine } from '../model/serverLog';
import { useSemanticStore } from '../state/semanticStore';
import { WIZARD_SCOPES, cleanDomainId, domainIdFromName, type WizardScope } from '../state/wizard';
import '../semantic.css';

const STEPS = ['basic', 'sources', 'generate', 'enhance', 'publish'] as const;

interface LogEntry {
  scope: string;
  type: string;
  message: string;
  timestamp: number;
}

function errorText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

function withForm(
  docs: PackageDocs,
  form: { name: string; domainId: string; description: string },
): PackageDocs {
  return {
    ...docs,
    pack: {
      ...docs.pack,
      domain: form.domainId,
      name: form.name,
      description: docs.pack.description.trim() ? docs.pack.description : form.description,
    },
  };
}

function Preview({ docs, highlight }: { docs: PackageDocs; highlight: ReadonlySet<string> }) {
  const { t } = useTranslation('semantic');
  const sections: [WizardScope, string, number][] = [
    ['terms', t('terms'), docs.terms.length],
    ['entities', t('entities'), docs.entities.length],
    ['metrics', t('metrics'), docs.metrics.length],
    ['joins', t('joins'), docs.joins.length],
    ['verifiedQueries', t('verifiedQueries'), docs.verifiedQueries.length],
    ['playbooks', t('playbooks'), docs.playbooks.length],
    ['causalTemplates', t('causalTemplates'), docs.causalTemplates.length],
  ];
  return (
    <div className="sem-preview" data-testid="semantic-wizard-preview">
      <h4>{t('preview')}</h4>
      <div>
        <b>{docs.pack.name}</b>{' '}
        <span className="sem-muted">{docs.pack.description || t('noDescription')}</span>
      </div>
      {sections.map(([scope, label, n]) => (
        <div key={scope} className="sem-preview-row">
          {label} ({n})
          {highlight.has(scope) ? (
            <span className="sem-badge sem-badge-new">{t('newlyEnhanced')}</span>
          ) : null}
        </div>
      ))}
      <button
        type="button"
        onClick={() =>
          void navigator.clipboard
            ?.writeText(JSON.stringify(writePackage(docs), null, 2))
            .catch(() => undefined)
        }
      >
        {t('copyJson')}
      </button>
    </div>
  );
}

/** Five steps from tables to a published package. */
export function SemanticWizardTab({ tab }: TabViewProps) {
  const { t } = useTranslation('semantic');
  const context = useConnectionStore((s) => s.currentContext);
  const closeTab = useTabStore((s) => s.closeTab);
  const openView = useTabStore((s) => s.openSemanticViewTab);
  const bump = useSemanticStore((s) => s.bumpDomainList);
  const [step, setStep] = useState(0);
  const [form, setForm] = useState({ name: '', domainId: '', description: '' });
  const [tables, setTables] = useState<string[]>([]);
  const [selecting, setSelecting] = useState(false);
  const [buildId, setBuildId] = useState('');
  const [draft, setDraft] = useState<PackageDocs | null>(null);
  const [enhanced, setEnhanced] = useState<PackageDocs | null>(null);
  const [scopes, setScopes] = useState<Set<WizardScope>>(new Set(WIZARD_SCOPES));
  const [outcome, setOutcome] = useState({
    enhanced: new Set<string>(),
    fallback: new Set<string>(),
    failed: new Set<string>(),
  });
  const [current, setCurrent] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<Set<string>>(new Set());
  const [batch, setBatch] = useState<{
    scope: string;
    current: number;
    total: number;
    itemCount: number;
  } | null>(null);
  const [log, setLog] = useState<LogEntry[]>([]);
  const [status, setStatus] = useState('');
  const [generationLog, setGenerationLog] = useState<string[]>([]);
  const [error, setError] = useState('');
  const [publishWarnings, setPublishWarnings] = useState<ServerLogLine[]>([]);
  const [published, setPublished] = useState<{
    success: boolean;
    domainId: string;
    message: string;
    errors?: ServerLogLine[];
  } | null>(null);
  const [busy, setBusy] = useState(false);
  const [enhancing, setEnhancing] = useState(false);
  const stream = useRef<EnhanceStreamHandle | null>(null);

  useEffect(() => () => stream.current?.disconnect(), []);

  const docs = enhanced ?? draft;
  const addLog = (scope: string, type: string, message: string) =>
    setLog((l) => [...l, { scope, type, message, timestamp: Date.now() }]);

  const generate = async () => {
    if (!context?.connectionId || !context.projectName) {
      setError(t('needConnectionAndProject'));
      return;
    }
    setBusy(true);
    setError('');
    setStatus(t('fetchingMetadata'));
    try {
      const r = await knowledgeClient.build<Record<string, unknown>>('draft', {
        domain: form.domainId,
        name: form.name,
        description: form.description,
        connectionId: context.connectionId,
        project: context.projectName,
        selectedTables: tables,
        samplingMode: 'LIGHT',
      });
      setStatus(t('ruleDone'));
      const lines = Array.isArray(r.generationLog)
        ? r.generationLog.map((l) => serverLogText(readServerLogLine(l), (k, o) => t(k, o)))
        : [];
      setGenerationLog(lines);
      const last = lines[lines.length - 1];
      if (last) setStatus(last);
      if (Array.isArray(r.warnings)) r.warnings.forEach((w) => console.warn('[semantic] draft warning', w));
      setBuildId(text(r.buildId));
      setDraft(readPackage(r.docs));
      setEnhanced(null);
      setStatus(t('generateDone'));
    } catch (e) {
      setError(errorText(e, t('generateFailed')));
      setStatus('');
    } finally {
      setBusy(false);
    }
  };

  const startEnhance = () => {
    if (!context?.connectionId || !context.projectName) return setError(t('needConnectionAndProject'));
    if (!draft) return setError(t('needDraft'));
    setHighlight(new Set());
    setBatch(null);
    setLog([]);
    setError('');
    setStatus(t('startingEnhance'));
    setEnhanced(draft);
    setEnhancing(true);
    const chosen = WIZARD_SCOPES.filter((s) => scopes.has(s));
    const finish = () => {
      setEnhancing(false);
      setCurrent(null);
      setBatch(null);
    };
    stream.current = streamSemanticEnhancement(
      {
        buildId,
        domain: form.domainId,
        connectionId: context.connectionId,
        project: context.projectName,
        selectedTables: tables,
        enhanceScope: chosen.map(scopeToUpper),
        currentDocs: writePackage(withForm(draft, form)),
      },
      {
        scope_start: (d) => {
          const scope = isRaw(d) ? text(d.scope) : '';
          setStatus(t('enhancingScope', { scope }));
          setCurrent(scope);
          setBatch(null);
        },
        batch_start: (d) => {
          if (!isRaw(d)) return;
          const b = {
            scope: text(d.scope),
            current: Number(d.batchIndex) || 0,
            total: Number(d.totalBatches) || 0,
            itemCount: Number(d.itemCount) || 0,
          };
          setBatch(b);
          addLog(b.scope, 'batch', t('batchLog', { i: b.current, n: b.total, k: b.itemCount }));
        },
        llm_response: (d) => {
          if (isRaw(d))
            addLog(
              text(d.scope),
              'llm',
              serverLogText(readServerLogLine(d, text(d.summary)), (k, o) => t(k, o)),
            );
        },
        scope_complete: (d) => {
          if (!isRaw(d)) return;
          const scope = text(d.scope);
          setEnhanced(readPackage(d.docs));
          if (d.enhanced === true) {
            setOutcome((o) => ({ ...o, enhanced: new Set([...o.enhanced, scope]) }));
            setHighlight((h) => new Set([...h, scope]));
            addLog(scope, 'done', t('enhanceOk'));
          } else if (d.fallback === true) {
            setOutcome((o) => ({ ...o, fallback: new Set([...o.fallback, scope]) }));
            addLog(scope, 'fallback', t('usedDraft'));
          }
          setBatch(null);
        },
        complete: (d) => {
          const n = isRaw(d) && Array.isArray(d.enhancedScopes) ? d.enhancedScopes.length : 0;
          setStatus(t('enhanceComplete', { n }));
          finish();
        },
        error: (d) => {
          const scope = isRaw(d) ? text(d.scope) : '';
          const message = isRaw(d) ? text(d.error) : '';
          setError(
            scope ? t('scopeFailed', { scope, error: message }) : t('enhanceFailedWith', { error: message }),
          );
          setStatus('');
          if (scope) {
            setOutcome((o) => ({ ...o, failed: new Set([...o.failed, scope]) }));
            addLog(scope, 'error', message);
          }
          finish();
        },
      },
      (e) => {
        setError(e.message);
        finish();
      },
    );
  };

  const interrupt = () => {
    stream.current?.disconnect();
    void knowledgeClient.build('enhance/cancel', { buildId }).catch(() => undefined);
    setEnhancing(false);
    setCurrent(null);
    setStatus(t('enhanceInterrupted'));
  };

  const publish = async () => {
    if (!buildId || !docs) return setError(t('needDraft'));
    setBusy(true);
    setError('');
    try {
      const r = await knowledgeClient.build<Record<string, unknown>>('publish', {
        buildId,
        domain: form.domainId,
        finalDocs: writePackage(withForm(docs, form)),
        compileAfterPublish: true,
      });
      setPublishWarnings(readCompileWarnings(r));
      const files = Array.isArray(r.writtenFiles) ? r.writtenFiles.length : 0;
      if (r.published === true && r.compiled === true) {
        setPublished({
          success: true,
          domainId: form.domainId,
          message: t('publishSuccess', { count: files }),
        });
      } else {
        setPublished({
          success: false,
          domainId: form.domainId,
          message: t('publishFailed'),
          errors: readCompileErrors(r),
        });
      }
    } catch (e) {
      setPublished({ success: false, domainId: form.domainId, message: errorText(e, t('publishFailed')) });
    } finally {
      setBusy(false);
    }
  };

  const finishWizard = () => {
    closeTab(tab.id);
    bump();
    openView(form.domainId, form.name);
  };

  const running = busy || enhancing;
  const canNext = [
    form.name.trim() !== '' && form.domainId.trim() !== '',
    !!context?.connectionId && !!context.projectName && tables.length > 0,
    !!draft,
    true,
    false,
  ][step];

  type Action = 'next' | 'generate' | 'interrupt' | 'enhance' | 'skip' | 'finish' | 'publish';
  let primary: { label: string; action: Action; disabled?: boolean; testId: string };
  if (step === 0 || step === 1)
    primary = { label: t('next'), action: 'next', disabled: !canNext, testId: 'semantic-wizard-next' };
  else if (step === 2)
    primary = draft
      ? { label: t('next'), action: 'next', testId: 'semantic-wizard-next' }
      : {
          label: busy ? t('generating') : t('startGenerate'),
          action: 'generate',
          disabled: busy || !context || tables.length === 0,
          testId: 'semantic-wizard-generate',
        };
  else if (step === 3)
    primary = enhancing
      ? { label: t('interruptEnhance'), action: 'interrupt', testId: 'semantic-wizard-interrupt' }
      : scopes.size > 0
        ? { label: t('runEnhance'), action: 'enhance', testId: 'semantic-wizard-enhance' }
        : { label: t('skipEnhance'), action: 'skip', testId: 'semantic-wizard-skip' };
  else if (published?.success)
    primary = { label: t('finish'), action: 'finish', testId: 'semantic-wizard-finish' };
  else
    primary = {
      label: busy ? t('publishing') : t('publish'),
      action: 'publish',
      disabled: busy,
      testId: 'semantic-wizard-publish',
    };
  const runPrimary = (action: Action) => {
    if (action === 'next') setStep(step + 1);
    else if (action === 'generate') void generate();
    else if (action === 'interrupt') interrupt();
    else if (action === 'enhance') startEnhance();
    else if (action === 'skip') setStep(4);
    else if (action === 'finish') finishWizard();
    else void publish();
  };

  const mark = (s: string) =>
    outcome.failed.has(s)
      ? '✗'
      : outcome.fallback.has(s)
        ? '⚠'
        : outcome.enhanced.has(s)
          ? '✓'
          : enhancing && (current === s || scopes.has(s as WizardScope))
            ? '…'
            : '';

  return (
    <div className="sem-wizard" data-testid="semantic-wizard">
      <ol className="sem-steps">
        {STEPS.map((s, i) => (
          <li key={s} className={i === step ? 'active' : i < step ? 'done' : ''}>
            {t(`step.${s}`)}
          </li>
        ))}
      </ol>
      <div className="sem-wizard-body">
        {step === 0 ? (
          <div className="sem-form">
            <label>
              {t('nameLabel')}
              <input
                data-testid="semantic-wizard-name"
                placeholder={t('namePlaceholder')}
                value={form.name}
                onChange={(e) => {
                  const name = e.target.value;
                  setForm((f) => ({
                    ...f,
                    name,
                    domainId: f.domainId ? f.domainId : domainIdFromName(name),
                  }));
                }}
              />
            </label>
            <label>
              Domain ID *
              <input
                data-testid="semantic-wizard-domain"
                placeholder={t('domainPlaceholder')}
                value={form.domainId}
                onChange={(e) => setForm((f) => ({ ...f, domainId: cleanDomainId(e.target.value) }))}
              />
              <span className="sem-muted">{t('domainNote')}</span>
            </label>
            <label>
              {t('description')}
              <textarea
                placeholder={t('descriptionPlaceholder')}
                value={form.description}
                onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
              />
            </label>
          </div>
        ) : null}
        {step === 1 ? (
          !context?.connectionId ? (
            <div className="sem-note">{t('selectConnection')}</div>
          ) : !context.projectName ? (
            <div className="sem-note">{t('selectProject')}</div>
          ) : (
            <div>
              <div className="sem-section-header">
                <b>{t('selectedTables', { n: tables.length })}</b>
                <button
                  type="button"
                  onClick={() => setSelecting(true)}
                  data-testid="semantic-wizard-add-tables"
                >
                  {t('addTables')}
                </button>
              </div>
              {tables.length === 0 ? <div className="sem-muted">{t('selectAtLeastOne')}</div> : null}
              <ul className="sem-table-list">
                {tables.map((x) => (
                  <li key={x}>
                    {x}{' '}
                    <button
                      type="button"
                      className="sem-link"
                      onClick={() => setTables(tables.filter((y) => y !== x))}
                    >
                      {t('remove')}
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          )
        ) : null}
        {step === 2 ? (
          <div>
            <h3>{t('ruleTitle')}</h3>
            <p className="sem-muted">{t('ruleNote')}</p>
            {busy ? <div className="sem-muted">{t('generating')}</div> : null}
            {draft ? <div className="sem-ok">✓ {t('generateDone')}</div> : null}
            {generationLog.length ? (
              <ul className="sem-muted" aria-label={t('generationLog')} data-testid="semantic-generation-log">
                {generationLog.map((line, i) => (
                  <li key={i}>{line}</li>
                ))}
              </ul>
            ) : null}
            {draft ? <Preview docs={draft} highlight={new Set()} /> : null}
          </div>
        ) : null}
        {step === 3 ? (
          <div>
            <h3>{t('enhanceTitle')}</h3>
            <p className="sem-muted">{t('enhanceChoose')}</p>
            <div className="sem-scopes">
              {WIZARD_SCOPES.map((s) => (
                <label key={s} title={t(`scopeDesc.${s}`)}>
                  <input
                    type="checkbox"
                    disabled={enhancing}
                    checked={scopes.has(s)}
                    onChange={() => {
                      const next = new Set(scopes);
                      if (next.has(s)) next.delete(s);
                      else next.add(s);
                      setScopes(next);
                    }}
                  />
                  {t(`scope.${s}`)} <span data-testid={`semantic-scope-mark-${s}`}>{mark(s)}</span>
                </label>
              ))}
            </div>
            {batch ? (
              <div className="sem-batch">
                {t('batchProgress', { scope: batch.scope })} {batch.current}/{batch.total}
                <progress max={batch.total || 1} value={batch.current} />
              </div>
            ) : null}
            <div className="sem-summary" data-testid="semantic-enhance-summary">
              <span>{t('summaryEnhanced', { n: outcome.enhanced.size })}</span>{' '}
              <span>{t('summaryFallback', { n: outcome.fallback.size })}</span>{' '}
              <span>{t('summaryFailed', { n: outcome.failed.size })}</span>
            </div>
            {enhanced && !enhancing ? (
              <button type="button" onClick={() => setStep(4)} data-testid="semantic-wizard-to-publish">
                {outcome.enhanced.size > 0 ? t('saveAndPublish') : t('skipEnhance')}
              </button>
            ) : null}
            <ul className="sem-log">
              {log.map((l, i) => (
                <li key={i}>
                  {new Date(l.timestamp).toLocaleTimeString()} [{l.scope}] {l.message}
                </li>
              ))}
            </ul>
            {docs ? <Preview docs={docs} highlight={highlight} /> : null}
          </div>
        ) : null}
        {step === 4 ? (
          <div>
            <h3>{t('finalPreview')}</h3>
            {docs ? (
              <div className="sem-muted">
                {t('terms')} {docs.terms.length} · {t('entities')} {docs.entities.length} · {t('metrics')}{' '}
                {docs.metrics.length} · {t('playbooks')} {docs.playbooks.length}
              </div>
            ) : null}
            {published ? (
              <div
                className={published.success ? 'sem-ok' : 'sem-error'}
                data-testid="semantic-publish-result"
              >
                <b>{published.success ? t('publishSuccessTitle') : t('publishFailed')}</b>
                {published.success ? <div>{t('publishCreated', { name: form.name })}</div> : null}
                <div>
                  {published.errors?.length ? <CompileErrors lines={published.errors} /> : published.message}
                </div>
                {!published.success ? <div>{t('checkAndRetry')}</div> : null}
              </div>
            ) : null}
            {published ? <CompileWarnings lines={publishWarnings} /> : null}
            {docs ? <Preview docs={docs} highlight={highlight} /> : null}
          </div>
        ) : null}
        {status ? (
          <div className="sem-status" data-testid="semantic-wizard-status">
            {status}
          </div>
        ) : null}
        {error ? (
          <div className="sem-error" data-testid="semantic-wizard-error">
            {error}
          </div>
        ) : null}
      </div>
      <footer className="sem-wizard-footer">
        <button
          type="button"
          disabled={running}
          onClick={() => (step === 0 ? closeTab(tab.id) : setStep(step - 1))}
        >
          {step === 0 ? t('cancel') : t('back')}
        </button>
        <button
          type="button"
          className="sem-primary"
          disabled={primary.disabled}
          onClick={() => runPrimary(primary.action)}
          data-testid={primary.testId}
        >
          {primary.label}
        </button>
      </footer>
      <TableSelectorDialog
        open={selecting}
        onClose={() => setSelecting(false)}
        onConfirm={(chosen) => {
          setSelecting(false);
          setTables((now) => [...now, ...chosen.filter((c) => !now.includes(c))]);
        }}
        connectionId={context?.connectionId}
        project={context?.projectName}
        excludeTables={tables}
      />
    </div>
  );
}
