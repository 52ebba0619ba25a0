import type { ComponentType } from 'react';
import { registerMainView, registerSidebarPanel } from '../workbench/components/viewRegistry';
import type { DomainPickerProps } from './components/DomainPicker';
import type { SuggestedPromptsProps } from './components/SuggestedPrompts';

/** Plugs the package list and the two semantic tab kinds into the workbench. */
export function registerSemantic(): void {
  registerSidebarPanel(
    'semantic-management',
    () => import('./components/SemanticPackagePanel').then((m) => ({ default: m.SemanticPackagePanel })),
    { ownHeader: true },
  );
  registerMainView('semantic-view', () =>
    import('./components/SemanticViewTab').then((m) => ({ default: m.SemanticViewTab })),
  );
  registerMainView('semantic-wizard', () =>
    import('./components/SemanticWizardTab').then((m) => ({ default: m.SemanticWizardTab })),
  );
}

export interface AssistantSemanticParts {
  DomainPicker: ComponentType<DomainPickerProps>;
  SuggestedPrompts: ComponentType<SuggestedPromptsProps>;
}

/**
 * What the assistant mounts: the package picker beside its input and the suggested prompts of an
 * empty agent conversation. Loaded on demand so that the assistant's first paint does not wait
 * for them.
 */
export function loadAssistantSemanticParts(): Promise<AssistantSemanticParts> {
  return Promise.all([import('./components/DomainPicker'), import('./components/SuggestedPrompts')]).then(
    ([picker, prompts]) => ({
      DomainPicker: picker.DomainPicker,
      SuggestedPrompts: prompts.SuggestedPrompts,
    }),
  );
}

export { useSemanticStore } from './state/semanticStore';
