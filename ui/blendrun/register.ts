import { registerMainView, registerSidebarPanel } from '../workbench/components/viewRegistry';
import { registerSettingsSection } from '../workbench/settings/sectionRegistry';

/** Plugs the Blendrun task list, the task editor and the operator library settings in. */
export function registerBlendrun(): void {
  registerSidebarPanel(
    'blendrun',
    () => import('./components/BlendrunTaskList').then((m) => ({ default: m.BlendrunTaskList })),
    {
      ownHeader: true,
    },
  );
  registerMainView('blendrun-task', () =>
    import('./components/BlendrunTaskTab').then((m) => ({ default: m.BlendrunTaskTab })),
  );
  registerSettingsSection('operators', () =>
    import('./components/OperatorLibrarySettings').then((m) => ({ default: m.OperatorLibrarySettings })),
  );
}
