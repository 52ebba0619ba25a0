import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './i18n';
import { applyThemeAttributes, storedTheme } from './workbench/state/theme';
import { App } from './workbench/components/App';
import { installTestHooks } from './workbench/testHooks';
import { registerSqlWorkbench } from './sql/register';
import { registerConnectionViews } from './workbench/connections/registerViews';
import { registerDataViews } from './views/register';
import { registerAssistant } from './assistant/register';
import { hasPanelView } from './workbench/components/viewRegistry';
import { useLayoutStore } from './workbench/state/layoutStore';
import { registerImportViews } from './import/register';
import { registerFileBrowser } from './fileBrowser/register';
import { registerBlendrun } from './blendrun/register';
import { registerSemantic } from './semantic/register';
import { registerOpenClaw } from './openclaw/register';

// Colours are keyed on the root's theme attributes; set them before the first frame.
applyThemeAttributes(storedTheme());
installTestHooks();
registerSqlWorkbench();
registerConnectionViews();
registerDataViews();
registerFileBrowser();
registerSemantic();
registerImportViews();
registerAssistant();
registerBlendrun();
registerOpenClaw();
// The assistant's side panel opens at start once there is an assistant to show; a placeholder
// must not take the space.
useLayoutStore.getState().setAiPanelOpen(hasPanelView('assistant-side'));

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element.');
createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
