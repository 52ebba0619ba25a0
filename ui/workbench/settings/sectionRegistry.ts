import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { SettingsSectionId } from './settingsDialogStore';

type SectionLoader = () => Promise<{ default: ComponentType }>;
const loaders = new Map<SettingsSectionId, SectionLoader>();
const cache = new Map<SettingsSectionId, LazyExoticComponent<ComponentType>>();

/** Subsystems plug their settings pages in here; they load the first time the page opens. */
export function registerSettingsSection(id: SettingsSectionId, loader: SectionLoader): void {
  loaders.set(id, loader);
  cache.delete(id);
}

export function settingsSectionComponent(id: SettingsSectionId): LazyExoticComponent<ComponentType> | null {
  const loader = loaders.get(id);
  if (!loader) return null;
  let component = cache.get(id);
  if (!component) {
    component = lazy(loader);
    cache.set(id, component);
  }
  return component;
}
