import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { knowledgeClient } from '../../api/knowledgeClient';
import { isRaw, text } from '../model/document';
import '../semantic.css';

export interface PromptGroup {
  domainId: string;
  domainName: string;
  scenarios: { scenarioId: string; scenarioName: string; prompts: string[] }[];
}

/** The suggested prompts of the selected packages; a failed read counts as none. */
export async function loadSuggestedPrompts(domains: readonly string[]): Promise<PromptGroup[]> {
  try {
    const data = await knowledgeClient.getSuggestedPrompts<unknown>(domains);
    const list = isRaw(data) && Array.isArray(data.domains) ? data.domains.filter(isRaw) : [];
    return list
      .map((d) => ({
        domainId: text(d.domainId),
        domainName: text(d.domainName) || text(d.domainId),
        scenarios: (Array.isArray(d.scenarios) ? d.scenarios.filter(isRaw) : []).map((s) => ({
          scenarioId: text(s.scenarioId),
          scenarioName: text(s.scenarioName),
          prompts: (Array.isArray(s.prompts) ? s.prompts : [])
            .map((p) => (isRaw(p) ? text(p.prompt) : text(p)))
            .filter(Boolean),
        })),
      }))
      .filter((d) => d.scenarios.some((s) => s.prompts.length));
  } catch (error) {
    console.warn('[semantic] suggested prompts could not be read', error);
    return [];
  }
}

export interface SuggestedPromptsProps {
  selectedDomains: readonly string[];
  /** A click: the prompt goes into the input and its package joins the selection. */
  onPick: (prompt: string, domainId: string) => void;
}

/** The empty agent conversation's suggested-analysis cards. */
export function SuggestedPrompts({ selectedDomains, onPick }: SuggestedPromptsProps) {
  const { t } = useTranslation('semantic');
  const [loaded, setLoaded] = useState<{ key: string; groups: PromptGroup[] } | null>(null);
  const key = selectedDomains.join(',');
  // An answer for an earlier selection is not shown.
  const groups = loaded?.key === key ? loaded.groups : null;

  useEffect(() => {
    let live = true;
    void loadSuggestedPrompts(key ? key.split(',') : []).then((g) => live && setLoaded({ key, groups: g }));
    return () => {
      live = false;
    };
  }, [key]);

  if (groups === null)
    return (
      <div className="sem-prompts" data-testid="semantic-prompts-loading">
        <h4>{t('promptsTitle')}</h4>
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="sem-prompt-card sem-skeleton" />
        ))}
      </div>
    );
  if (groups.length === 0)
    return (
      <div className="sem-prompts" data-testid="semantic-prompts-empty">
        <div>{t('promptsNeedCompile')}</div>
        <div className="sem-muted">{t('promptsCompileHint')}</div>
      </div>
    );
  return (
    <div className="sem-prompts" data-testid="semantic-prompts">
      <h4>
        {t('promptsTitle')} <span className="sem-badge">{t('promptsBadge')}</span>
      </h4>
      {groups.map((g) => (
        <div key={g.domainId}>
          {groups.length > 1 ? <div className="sem-muted">{g.domainName}</div> : null}
          {g.scenarios.map((s) => (
            <div key={s.scenarioId || s.scenarioName}>
              <div className="sem-prompt-scenario">{s.scenarioName}</div>
              {s.prompts.map((p) => (
                <button
                  type="button"
                  key={p}
                  className="sem-prompt-card"
                  onClick={() => onPick(p, g.domainId)}
                  data-testid="semantic-prompt"
                >
                  {p}
                </button>
              ))}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
