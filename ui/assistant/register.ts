import { setResultAnalyzer } from '../sql/results/analysis';
import { registerPanelView } from '../workbench/components/viewRegistry';
import { registerSettingsSection } from '../workbench/settings/sectionRegistry';

/** How long the panel takes to open before an analysis request is sent into it. */
const ANALYZE_DELAY_MS = 300;

/**
 * Plugs the assistant into the frame. The panel, the settings pages and the chat code load the
 * first time they are needed; an "Analyze with AI" request waits for them.
 */
export function registerAssistant(): void {
  registerPanelView('assistant-side', () =>
    import('./components/AssistantPanel').then((m) => ({ default: m.AssistantSidePanel })),
  );
  registerPanelView('assistant-quest', () =>
    import('./components/AssistantPanel').then((m) => ({ default: m.AssistantQuestView })),
  );
  registerSettingsSection('ai', () =>
    import('./components/AiSettingsPages').then((m) => ({ default: m.AiSettingsPage })),
  );
  registerSettingsSection('ai-advanced', () =>
    import('./components/AiSettingsPages').then((m) => ({ default: m.AiAdvancedSettingsPage })),
  );
  setResultAnalyzer((request) => {
    setTimeout(() => {
      void Promise.all([import('./state/chatActions'), import('./state/workbenchContext')]).then(
        ([chat, context]) => chat.sendNewMessage(chat.analysisPrompt(request), context.currentSendContext()),
      );
    }, ANALYZE_DELAY_MS);
  });
}
