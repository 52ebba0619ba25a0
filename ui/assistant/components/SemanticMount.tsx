import { lazy, Suspense, useEffect, type ReactNode } from 'react';
import { loadAssistantSemanticParts, useSemanticStore } from '../../semantic/register';
import { activeConversation, useConversationStore } from '../state/conversationStore';

// The semantic parts come with the semantic layer's own chunk, loaded when first shown.
const DomainPicker = lazy(() => loadAssistantSemanticParts().then((p) => ({ default: p.DomainPicker })));
const SuggestedPrompts = lazy(() =>
  loadAssistantSemanticParts().then((p) => ({ default: p.SuggestedPrompts })),
);

/** The packages the next agent run reads. */
export function selectedSemanticDomains(): string[] {
  return useSemanticStore.getState().selectedDomains;
}

/**
 * The selection follows the active agent conversation (a conversation that names its packages
 * brings them back) and is written back to it whenever it changes.
 */
function useSelectionFollowsConversation(): void {
  const activeId = useConversationStore((s) => s.activeConvId);
  const selected = useSemanticStore((s) => s.selectedDomains);
  useEffect(() => {
    const conv = activeConversation(useConversationStore.getState());
    if (conv?.mode === 'agent' && conv.selectedSemanticDomains)
      useSemanticStore.getState().setSelectedDomains(conv.selectedSemanticDomains);
  }, [activeId]);
  useEffect(() => {
    const conv = activeConversation(useConversationStore.getState());
    // The store's value, not this render's: an adoption above lands in the same commit.
    if (conv?.mode === 'agent')
      useConversationStore
        .getState()
        .updateSemanticDomains(conv.id, useSemanticStore.getState().selectedDomains);
  }, [selected]);
}

/** The semantic package picker beside the input, in agent mode. */
export function SemanticPickerMount() {
  useSelectionFollowsConversation();
  const selected = useSemanticStore((s) => s.selectedDomains);
  const toggle = useSemanticStore((s) => s.toggleDomain);
  return (
    <Suspense fallback={null}>
      <DomainPicker selected={selected} onToggle={toggle} />
    </Suspense>
  );
}

/**
 * An empty agent conversation: the suggested prompts of the selected packages, else what the
 * panel shows without packages. A picked prompt goes into the input.
 */
export function SemanticPromptsMount({ fallback }: { fallback: ReactNode }) {
  const selected = useSemanticStore((s) => s.selectedDomains);
  if (selected.length === 0) return <>{fallback}</>;
  const pick = (prompt: string, domainId: string) => {
    useSemanticStore.getState().addSelectedDomain(domainId);
    const s = useConversationStore.getState();
    const conv = activeConversation(s);
    if (conv) s.updateDraftInput(conv.id, prompt);
    else s.setUnboundDraft(prompt);
  };
  return (
    <Suspense fallback={fallback}>
      <SuggestedPrompts selectedDomains={selected} onPick={pick} />
    </Suspense>
  );
}
