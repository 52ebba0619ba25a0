import { create } from 'zustand';
import { knowledgeClient } from '../../api/knowledgeClient';
import { isRaw, text } from '../model/document';

export interface DomainSummary {
  id: string;
  name: string;
  description: string;
  status: string;
}

export interface CheckDefinition {
  id: string;
  title: string;
  stepDescription: string;
}

interface SemanticState {
  /** Bumped when a package is created or deleted, so that every list reloads. */
  domainListVersion: number;
  /** The packages the assistant's next agent run reads; shared across the workbench. */
  selectedDomains: string[];
  bumpDomainList: () => void;
  setSelectedDomains: (ids: string[]) => void;
  toggleDomain: (id: string) => void;
  addSelectedDomain: (id: string) => void;
}

export const useSemanticStore = create<SemanticState>((set, get) => ({
  domainListVersion: 0,
  selectedDomains: [],
  bumpDomainList: () => set({ domainListVersion: get().domainListVersion + 1 }),
  setSelectedDomains: (ids) => set({ selectedDomains: [...new Set(ids)] }),
  toggleDomain: (id) => {
    const now = get().selectedDomains;
    set({ selectedDomains: now.includes(id) ? now.filter((d) => d !== id) : [...now, id] });
  },
  addSelectedDomain: (id) => {
    const now = get().selectedDomains;
    if (!now.includes(id)) set({ selectedDomains: [...now, id] });
  },
}));

/** The available packages; a failed read gives none (and is logged). */
export async function loadAvailableDomains(): Promise<DomainSummary[]> {
  try {
    const data = await knowledgeClient.getAvailableDomains<unknown>();
    const list = isRaw(data) && Array.isArray(data.domains) ? data.domains : [];
    return list.filter(isRaw).map((d) => ({
      id: text(d.id),
      name: text(d.name) || text(d.id),
      description: text(d.description),
      status: text(d.status),
    }));
  } catch (error) {
    console.warn('[semantic] available domains could not be read', error);
    return [];
  }
}

let definitions: Promise<CheckDefinition[]> | null = null;

/** Read once per application run and shared by every view. */
export function loadCheckDefinitions(): Promise<CheckDefinition[]> {
  definitions ??= knowledgeClient
    .checkDefinitions<unknown>()
    .then((data) =>
      (Array.isArray(data) ? data : []).filter(isRaw).map((d) => ({
        id: text(d.id),
        title: text(d.title),
        stepDescription: text(d.stepDescription),
      })),
    )
    .catch((error: unknown) => {
      console.warn('[semantic] check definitions could not be read', error);
      return [];
    });
  return definitions;
}

/** A check's title from the definitions, else its id made readable. */
export function checkTitle(id: string, defs: readonly CheckDefinition[]): string {
  const def = defs.find((d) => d.id === id);
  if (def?.title) return def.title;
  return id
    .split('_')
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}
