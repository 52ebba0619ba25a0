import { describe, expect, it } from 'vitest';
import { currentPalette, subscribePalette } from './themePalette';

describe('theme palette', () => {
  it('reads the root theme, normalised, and follows its changes', async () => {
    const root = document.documentElement;
    root.setAttribute('data-theme', 'graphite');
    expect(currentPalette().id).toBe('macos-graphite');
    const seen: string[] = [];
    const stop = subscribePalette((p) => seen.push(`${p.id}/${p.appearance}/${p.colors.accent}`));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    root.setAttribute('data-theme', 'light');
    await settle();
    root.setAttribute('data-theme', 'unknown');
    await settle();
    stop();
    root.setAttribute('data-theme', 'light');
    await settle();
    expect(seen).toEqual(['light/light/#1A73E8', 'dark-gold/dark/#D4A84F']);
  });
});
