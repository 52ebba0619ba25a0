import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { blendrunClient, type OperatorListKind } from '../../api/blendrunClient';
import { categoryName, operatorDescription, operatorName, paramLabel } from '../state/operatorText';
import type { OperatorRecord } from '../state/types';
import '../blendrun.css';

const DEFAULT_PATH = 'workspace/knowledge/custom_operators_library.json';

interface Lists {
  builtin: OperatorRecord[];
  ai: OperatorRecord[];
  custom: OperatorRecord[];
  customPath: string;
  defaultPath: string;
}

async function readList<T>(kind: OperatorListKind, fallback: T): Promise<T> {
  const res = await fetch(blendrunClient.operatorListUrl(kind));
  if (!res.ok) return fallback;
  const body = (await res.json()) as { data?: T };
  return body.data ?? fallback;
}

async function loadLists(): Promise<Lists> {
  const [builtin, ai, custom, customPath] = await Promise.all([
    readList<OperatorRecord[]>('builtin', []),
    readList<OperatorRecord[]>('ai', []),
    readList<OperatorRecord[]>('custom', []),
    readList<string>('custom-path', ''),
  ]);
  let defaultPath = DEFAULT_PATH;
  try {
    defaultPath = (await readList<string>('default-path', '')) || DEFAULT_PATH;
  } catch {
    /* the documented default */
  }
  return { builtin, ai, custom, customPath, defaultPath };
}

function groupsOf(list: OperatorRecord[]): [string, OperatorRecord[]][] {
  const groups = new Map<string, OperatorRecord[]>();
  for (const op of list) {
    const key = op.category || 'other';
    groups.set(key, [...(groups.get(key) ?? []), op]);
  }
  return [...groups.entries()];
}

/** The operator library section of the settings (shown with the Blendrun beta feature). */
export function OperatorLibrarySettings() {
  const { t, i18n } = useTranslation('blendrun');
  const [lists, setLists] = useState<Lists | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [reloading, setReloading] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [banner, setBanner] = useState<{ ok: boolean; text: string } | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set(['ai.llm']));
  const fileInput = useRef<HTMLInputElement>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setLists(await loadLists());
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : t('lib.loadFailed'));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    let live = true;
    loadLists().then(
      (l) => {
        if (!live) return;
        setLists(l);
        setLoading(false);
      },
      (e: unknown) => {
        if (!live) return;
        setError(e instanceof Error && e.message ? e.message : t('lib.loadFailed'));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [t]);

  const reload = async () => {
    setReloading(true);
    try {
      await fetch(blendrunClient.reloadOperatorsUrl(), { method: 'POST' });
      setLists(await loadLists());
      setBanner({ ok: true, text: t('lib.reloaded') });
    } catch (e) {
      setBanner({ ok: false, text: e instanceof Error && e.message ? e.message : t('lib.reloadFailed') });
    } finally {
      setReloading(false);
    }
  };

  const upload = async (file: File) => {
    setUploading(true);
    try {
      let text: string;
      try {
        text = await file.text();
      } catch (e) {
        setBanner({ ok: false, text: e instanceof Error && e.message ? e.message : t('lib.readFailed') });
        return;
      }
      const res = await fetch(blendrunClient.uploadOperatorUrl(), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: text,
      });
      const body = (await res.json().catch(() => ({}))) as {
        success?: boolean;
        message?: string;
        error?: string;
        data?: { path?: string; operatorCount?: number };
      };
      if (res.ok && body.success) {
        setLists(await loadLists());
        setBanner({
          ok: true,
          text: t('lib.uploaded', { n: body.data?.operatorCount ?? 0, path: body.data?.path ?? '' }),
        });
      } else {
        setBanner({ ok: false, text: body.message || body.error || t('lib.uploadFailed') });
      }
    } finally {
      setUploading(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const card = (title: string, badge: string, note: string, list: OperatorRecord[], id: string) =>
    list.length === 0 ? null : (
      <section className="br-lib-card" data-testid={`operator-card-${id}`}>
        <h4>
          {title} <span className="br-badge">{badge}</span>
        </h4>
        <p className="br-note">{note}</p>
        {groupsOf(list).map(([category, ops]) => {
          const isOpen = open.has(category);
          const icon = category.startsWith('ai.') ? '🤖' : category.startsWith('image.') ? '🖼' : '⚙';
          return (
            <div key={category}>
              <button
                type="button"
                className="br-group"
                onClick={() =>
                  setOpen((s) => {
                    const next = new Set(s);
                    if (next.has(category)) next.delete(category);
                    else next.add(category);
                    return next;
                  })
                }
              >
                {isOpen ? '▾' : '▸'} {icon} {ops[0] ? categoryName(ops[0], i18n.language) : category} (
                {ops.length})
              </button>
              {isOpen
                ? ops.map((op) => (
                    <div key={op.id} className="br-lib-op">
                      <div>
                        <strong>{operatorName(op, i18n.language)}</strong>
                        {op.execution_mode === 'sql_ai' ? <span className="br-badge">SQL AI</span> : null}
                        {op.execution_mode === 'udf' ? <span className="br-badge">UDF</span> : null}
                        <span className="br-badge">
                          {op.availability === 'experimental'
                            ? t('experimental')
                            : op.availability === 'disabled'
                              ? t('unavailable')
                              : t('lib.available')}
                        </span>
                      </div>
                      <code>{op.udf_name}</code>
                      <div className="br-clamp">{operatorDescription(op, i18n.language)}</div>
                      {op.config_params?.length ? (
                        <div>
                          {t('lib.params')}
                          {op.config_params.map((p) => paramLabel(p, i18n.language)).join(', ')}
                        </div>
                      ) : null}
                      {op.primary_input?.column_type && op.primary_output?.column_type ? (
                        <div>
                          {op.primary_input.column_type} → {op.primary_output.column_type}
                        </div>
                      ) : null}
                    </div>
                  ))
                : null}
            </div>
          );
        })}
      </section>
    );

  if (loading && !lists)
    return (
      <div data-testid="operator-library-settings">
        <span className="br-spinner" /> {t('lib.loading')}
      </div>
    );
  if (error)
    return (
      <div data-testid="operator-library-settings">
        {error}{' '}
        <button type="button" onClick={() => void load()}>
          {t('lib.retry')}
        </button>
      </div>
    );
  const l = lists!;
  return (
    <div data-testid="operator-library-settings" className="br-lib">
      <div className="br-lib-header">
        <h3>{t('lib.title')}</h3>
        <button type="button" onClick={() => void reload()} disabled={reloading}>
          {reloading ? t('common:loading') : t('lib.reload')}
        </button>
      </div>
      {banner ? <div className={banner.ok ? 'br-banner ok' : 'br-banner error'}>{banner.text}</div> : null}
      <section className="br-lib-card">
        <h4>{t('lib.uploadTitle')}</h4>
        <p className="br-note">{t('lib.uploadNote', { path: l.defaultPath })}</p>
        <input
          ref={fileInput}
          type="file"
          accept=".json"
          hidden
          data-testid="operator-library-file"
          onChange={(e) => {
            const f = e.target.files?.[0];
            if (f) void upload(f);
          }}
        />
        <button type="button" disabled={uploading} onClick={() => fileInput.current?.click()}>
          {uploading ? t('lib.uploading') : t('lib.chooseFile')}
        </button>
      </section>
      {card(t('lib.aiTitle'), t('lib.builtinBadge'), t('lib.aiNote'), l.ai, 'ai')}
      {card(
        t('lib.builtinTitle'),
        t('lib.count', { n: l.builtin.length }),
        t('lib.builtinNote'),
        l.builtin,
        'builtin',
      )}
      {card(
        t('lib.customTitle'),
        t('lib.count', { n: l.custom.length }),
        t('lib.customNote'),
        l.custom,
        'custom',
      )}
      {l.ai.length + l.builtin.length + l.custom.length === 0 ? (
        <div className="br-empty">
          <div>{t('lib.none')}</div>
          <div>{t('lib.noneHint')}</div>
        </div>
      ) : null}
    </div>
  );
}
