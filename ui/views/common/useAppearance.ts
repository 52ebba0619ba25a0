import { useThemeStore, themeAppearance } from '../../workbench/state/themeStore';

/** Light or dark, for views that draw in code (the code panes). */
export function useAppearance(): 'light' | 'dark' {
  return useThemeStore((s) => themeAppearance(s.theme));
}
