import { registerSettingsSection } from '../workbench/settings/sectionRegistry';

/** Plugs the external agent tool's settings page in; it loads the first time it opens. */
export function registerOpenClaw(): void {
  registerSettingsSection('openclaw', () =>
    import('./components/OpenClawSettingsPage').then((m) => ({ default: m.OpenClawSettingsPage })),
  );
}
