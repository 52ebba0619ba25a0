import { create } from 'zustand';

export type SettingsSectionId =
  'editor' | 'ai' | 'ai-advanced' | 'openclaw' | 'beta' | 'operators' | 'shortcuts' | 'about';

interface SettingsDialogState {
  open: boolean;
  section: SettingsSectionId;
  openSettings: (section?: SettingsSectionId) => void;
  closeSettings: () => void;
  setSection: (section: SettingsSectionId) => void;
}

export const useSettingsDialogStore = create<SettingsDialogState>((set) => ({
  open: false,
  section: 'editor',
  openSettings: (section = 'editor') => set({ open: true, section }),
  closeSettings: () => set({ open: false }),
  setSection: (section) => set({ section }),
}));
