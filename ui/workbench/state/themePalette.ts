import { normaliseTheme, type ThemeId } from './theme';

export interface ThemePaletteColors {
  bgSurface: string;
  bgSubtle: string;
  bgChatUser: string;
  bgChatAI: string;
  fgDefault: string;
  fgMuted: string;
  fgDimmed: string;
  fgSubtle: string;
  borderDefault: string;
  borderSubtle: string;
  borderMuted: string;
  btnPrimary: string;
  btnPrimaryHover: string;
  btnSecondary: string;
  btnSecondaryHover: string;
  accent: string;
  accentSubtle: string;
  avatarAI: string;
  avatarAIGradient: string;
  avatarUser: string;
  inputBg: string;
  inputBorder: string;
  inputBorderFocus: string;
  codeBg: string;
  codeBorder: string;
}

/** Colours for views that draw in code rather than through the style sheet. */
export interface ThemePalette {
  id: ThemeId;
  name: 'dark' | 'light';
  appearance: 'dark' | 'light';
  colors: ThemePaletteColors;
}

export const THEME_PALETTES: Record<ThemeId, ThemePalette> = {
  'dark-gold': {
    id: 'dark-gold',
    name: 'dark',
    appearance: 'dark',
    colors: {
      bgSurface: '#12100D',
      bgSubtle: '#191610',
      bgChatUser: '#1E1A13',
      bgChatAI: '#241F17',
      fgDefault: '#F4ECD9',
      fgMuted: '#C6B48F',
      fgDimmed: '#8F7A53',
      fgSubtle: '#675535',
      borderDefault: '#3D3120',
      borderSubtle: '#2A2217',
      borderMuted: '#473822',
      btnPrimary: '#C89A3D',
      btnPrimaryHover: '#D9AF5A',
      btnSecondary: '#2B2419',
      btnSecondaryHover: '#382F21',
      accent: '#D4A84F',
      accentSubtle: 'rgba(212, 168, 79, 0.14)',
      avatarAI: '#D4A84F',
      avatarAIGradient: 'linear-gradient(135deg, #F1D07D, #A87421)',
      avatarUser: '#9C6A25',
      inputBg: '#17130F',
      inputBorder: '#433521',
      inputBorderFocus: '#D4A84F',
      codeBg: '#0D0B09',
      codeBorder: '#322717',
    },
  },
  light: {
    id: 'light',
    name: 'light',
    appearance: 'light',
    colors: {
      bgSurface: '#FFFFFF',
      bgSubtle: '#F8F9FA',
      bgChatUser: '#F0F2F5',
      bgChatAI: '#E8EAED',
      fgDefault: '#202123',
      fgMuted: '#5F6368',
      fgDimmed: '#80868B',
      fgSubtle: '#9AA0A6',
      borderDefault: '#DADCE0',
      borderSubtle: '#E8EAED',
      borderMuted: '#E0E0E0',
      btnPrimary: '#1A73E8',
      btnPrimaryHover: '#1664D3',
      btnSecondary: '#F1F3F4',
      btnSecondaryHover: '#E8EAED',
      accent: '#1A73E8',
      accentSubtle: 'rgba(26, 115, 232, 0.1)',
      avatarAI: '#8B5CF6',
      avatarAIGradient: 'linear-gradient(135deg, #8B5CF6, #06B6D4)',
      avatarUser: '#1A73E8',
      inputBg: '#FFFFFF',
      inputBorder: '#DADCE0',
      inputBorderFocus: '#1A73E8',
      codeBg: '#F8F9FA',
      codeBorder: '#DADCE0',
    },
  },
  'macos-graphite': {
    id: 'macos-graphite',
    name: 'dark',
    appearance: 'dark',
    colors: {
      bgSurface: '#242426',
      bgSubtle: '#2C2C2E',
      bgChatUser: '#2A2A2D',
      bgChatAI: '#323235',
      fgDefault: '#F5F5F7',
      fgMuted: '#C7C7CC',
      fgDimmed: '#8E8E93',
      fgSubtle: '#636366',
      borderDefault: '#48484A',
      borderSubtle: '#3A3A3C',
      borderMuted: '#545458',
      btnPrimary: '#0A84FF',
      btnPrimaryHover: '#409CFF',
      btnSecondary: '#343438',
      btnSecondaryHover: '#3A3A3C',
      accent: '#0A84FF',
      accentSubtle: 'rgba(10, 132, 255, 0.14)',
      avatarAI: '#64D2FF',
      avatarAIGradient: 'linear-gradient(135deg, #64D2FF, #0A84FF)',
      avatarUser: '#5AC8FA',
      inputBg: '#1C1C1E',
      inputBorder: '#545458',
      inputBorderFocus: '#0A84FF',
      codeBg: '#1C1C1E',
      codeBorder: '#3A3A3C',
    },
  },
};

/** The palette of the theme on the document root; dark gold when there is no document. */
export function currentPalette(): ThemePalette {
  if (typeof document === 'undefined') return THEME_PALETTES['dark-gold'];
  return THEME_PALETTES[normaliseTheme(document.documentElement.getAttribute('data-theme'))];
}

/** Follows every later change of the root's theme attribute. */
export function subscribePalette(listener: (palette: ThemePalette) => void): () => void {
  if (typeof document === 'undefined' || typeof MutationObserver === 'undefined') return () => undefined;
  const observer = new MutationObserver(() => listener(currentPalette()));
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  return () => observer.disconnect();
}
