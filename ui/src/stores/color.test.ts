import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshWindow } from '../../testing/vitest/fixtures';
import { colorThemes } from '@/services/color-themes';
import { extractCSSVariables } from './color';

const THEME_DIR = join(__dirname, '../styles/themes');
const themeText = (id: string) => readFileSync(join(THEME_DIR, `${id}.css`), 'utf8');

const COLOURS = [
  'background', 'foreground', 'card', 'card-foreground', 'popover', 'popover-foreground', 'primary', 'primary-foreground',
  'secondary', 'secondary-foreground', 'muted', 'muted-foreground', 'accent', 'accent-foreground', 'destructive',
  'destructive-foreground', 'border', 'input', 'ring', 'chart-1', 'chart-2', 'chart-3', 'chart-4', 'chart-5', 'sidebar',
  'sidebar-foreground', 'sidebar-primary', 'sidebar-primary-foreground', 'sidebar-accent', 'sidebar-accent-foreground',
  'sidebar-border', 'sidebar-ring',
].map((p) => `--${p}`);
const OTHERS = [
  'font-sans', 'font-serif', 'font-mono', 'radius', 'shadow-x', 'shadow-y', 'shadow-blur', 'shadow-spread', 'shadow-opacity',
  'shadow-color', 'shadow-2xs', 'shadow-xs', 'shadow-sm', 'shadow', 'shadow-md', 'shadow-lg', 'shadow-xl', 'shadow-2xl',
].map((p) => `--${p}`);
const LIGHT_PROPERTIES = [...COLOURS, ...OTHERS, '--tracking-normal', '--spacing'];
const DARK_PROPERTIES = [...COLOURS, ...OTHERS];

/** The declarations of the first block of `selector`, in order, values with white space condensed. */
function declarations(text: string, selector: string): [string, string][] {
  const start = text.indexOf(`${selector} {`);
  const body = text.slice(text.indexOf('{', start) + 1, text.indexOf('}', start));
  return body
    .split(';')
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).replace(/\s+/g, ' ').trim()]);
}

describe('colour theme style texts', () => {
  it('one file per theme, each with 52 light and 50 dark properties in order, and the mapping block', () => {
    expect(readdirSync(THEME_DIR).sort()).toEqual(colorThemes.map((t) => `${t.id}.css`).sort());
    for (const { id } of colorThemes) {
      const text = themeText(id);
      expect(declarations(text, ':root').map(([p]) => p), id).toEqual(LIGHT_PROPERTIES);
      expect(declarations(text, '.dark').map(([p]) => p), id).toEqual(DARK_PROPERTIES);
      expect(text.indexOf(':root')).toBeLessThan(text.indexOf('.dark'));
      expect(text.indexOf('.dark')).toBeLessThan(text.indexOf('@theme inline'));
    }
  });

  it('"default" holds the main style sheet\'s values', () => {
    const main = readFileSync(join(__dirname, '../styles/main.css'), 'utf8');
    const file = themeText('default');
    expect(declarations(file, ':root')).toEqual(declarations(main, ':root'));
    // The main sheet's dark block changes the colours only; the rest stays that of :root.
    const light = new Map(declarations(file, ':root'));
    const dark = declarations(file, '.dark');
    expect(dark.slice(0, 32)).toEqual(declarations(main, '.dark'));
    expect(dark.slice(32)).toEqual(OTHERS.map((p) => [p, light.get(p)]));
  });

  it.each([
    ['amethyst-haze', '#8a79ab', '#a995c9', '#f8f7fa', '#1a1823', '0.5rem', 'Geist'],
    ['amber-minimal', '#f59e0b', '#f59e0b', '#ffffff', '#171717', '0.375rem', 'Inter'],
    ['bubblegum', '#d04f99', '#fbe2a7', '#f6e6ee', '#12242e', '0.4rem', 'Poppins'],
    ['claude', '#c96442', '#d97757', '#faf9f5', '#262624', '0.5rem', 'ui-sans-serif'],
    ['claymorphism', '#6366f1', '#818cf8', '#e7e5e4', '#1e1b18', '1.25rem', "'Plus Jakarta Sans'"],
    ['elegant-luxury', '#9b2c2c', '#b91c1c', '#faf7f5', '#1c1917', '0.375rem', 'Poppins'],
    ['nature', '#2e7d32', '#4caf50', '#f8f5f0', '#1c2a1f', '0.5rem', 'Montserrat'],
  ])('%s: primary %s/%s, background %s/%s, radius %s, sans %s', (id, primary, primaryDark, bg, bgDark, radius, font) => {
    const light = new Map(declarations(themeText(id), ':root'));
    const dark = new Map(declarations(themeText(id), '.dark'));
    expect([light.get('--primary'), dark.get('--primary'), light.get('--background'), dark.get('--background')]).toEqual([primary, primaryDark, bg, bgDark]);
    expect(light.get('--radius')).toBe(radius);
    expect(light.get('--font-sans')!.split(',')[0]).toBe(font);
    expect(themeText(id)).not.toBe(themeText('default'));
  });
});

describe('extractCSSVariables', () => {
  it.each([
    [
      'the first :root and .dark blocks, in that order, and nothing else',
      '/* c */ .dark{--a: 2;}\n:root   {\n  --a: 1;\n}\n@theme inline {\n  --color-a: var(--a);\n}\n:root { --b: 3; }',
      ':root {\n\n  --a: 1;\n\n}\n.dark {\n--a: 2;\n}\n',
    ],
    ['only a :root block', ':root{--x: 0}', ':root {\n--x: 0\n}\n'],
    ['neither', '@theme inline { --color-a: red; }', ''],
  ])('%s', (_, text, out) => {
    expect(extractCSSVariables(text)).toBe(out);
  });
});

describe('colour store', () => {
  afterEach(() => document.getElementById('color-theme-style')?.remove());

  async function store() {
    await freshWindow();
    const { themeAssets } = await import('@/services/color-themes');
    const fetches = vi.spyOn(themeAssets, 'fetch');
    const { useColorStore } = await import('./color');
    return { color: useColorStore(), fetches };
  }
  const installed = () => document.head.querySelectorAll('#color-theme-style');

  it('installs one style element last in the head, replaced by the next theme; a cached theme is not fetched again', async () => {
    const { color, fetches } = await store();
    document.head.appendChild(document.createElement('style'));
    await color.init('nature');
    expect(color.isInitialized).toBe(true);
    expect(installed()).toHaveLength(1);
    expect(document.head.lastElementChild?.id).toBe('color-theme-style');
    expect(installed()[0].textContent).toBe(extractCSSVariables(themeText('nature')));
    expect(installed()[0].textContent).not.toContain('@theme');

    await color.applyTheme('default');
    expect(installed()).toHaveLength(1);
    expect(installed()[0].textContent).toContain('--background: #ffffff;');
    expect(color.currentTheme?.id).toBe('default');

    await color.applyTheme('nature');
    expect(fetches.mock.calls.map(([id]) => id)).toEqual(['nature', 'default']);
    expect(color.currentThemeId).toBe('nature');
  });

  it('an unknown id warns and applies "default"', async () => {
    const { color } = await store();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await color.init('neon');
    expect(warn).toHaveBeenCalledWith('Theme "neon" not found, falling back to default');
    expect(color.currentThemeId).toBe('default');
    expect(installed()[0].textContent).toBe(extractCSSVariables(themeText('default')));
  });

  it('a theme that cannot be loaded falls back to "default"; when "default" fails too, what was installed stays', async () => {
    const { color, fetches } = await store();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await color.applyTheme('claude');
    fetches.mockRejectedValue(new Error('chunk missing'));
    await color.applyTheme('bubblegum');
    expect(fetches.mock.calls.map(([id]) => id)).toEqual(['claude', 'bubblegum', 'default']);
    expect(error).toHaveBeenCalled();
    expect(color.currentThemeId).toBe('claude');
    expect(installed()[0].textContent).toBe(extractCSSVariables(themeText('claude')));
  });
});
