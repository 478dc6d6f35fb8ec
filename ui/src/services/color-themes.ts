// The eight colour themes and their style texts. Each style text is its own chunk, loaded the
// first time its theme is applied.

export interface ColorTheme {
  id: string;
  /** Locale key of the name. */
  name: string;
  /** Locale key of the description. */
  description: string;
  previewColors: { primary: string; secondary: string; accent: string };
}

const theme = (id: string, key: string, primary: string, secondary: string, accent: string): ColorTheme => ({
  id,
  name: `settings.colorTheme.themes.${key}`,
  description: `settings.colorTheme.themes.${key}Desc`,
  previewColors: { primary, secondary, accent },
});

export const DEFAULT_COLOR_THEME = 'default';

export const colorThemes: readonly ColorTheme[] = Object.freeze([
  theme('default', 'default', '#171717', '#f5f5f5', '#f5f5f5'),
  theme('amethyst-haze', 'amethystHaze', '#8a79ab', '#dfd9ec', '#e6a5b8'),
  theme('amber-minimal', 'amberMinimal', '#f59e0b', '#f3f4f6', '#fffbeb'),
  theme('bubblegum', 'bubblegum', '#d04f99', '#8acfd1', '#fbe2a7'),
  theme('claude', 'claude', '#c96442', '#e9e6dc', '#e9e6dc'),
  theme('claymorphism', 'claymorphism', '#6366f1', '#d6d3d1', '#f3e5f5'),
  theme('elegant-luxury', 'elegantLuxury', '#9b2c2c', '#fdf2d6', '#fef3c7'),
  theme('nature', 'nature', '#2e7d32', '#e8f5e9', '#c8e6c9'),
]);

const sources = import.meta.glob<string>('../styles/themes/*.css', { query: '?raw', import: 'default' });

/**
 * Fetches the style text of a theme from the interface's assets. Kept on an object so that tests
 * can count the fetches.
 */
export const themeAssets = {
  fetch(id: string): Promise<string> {
    const load = sources[`../styles/themes/${id}.css`];
    if (!load) return Promise.reject(new Error(`No style text for theme "${id}"`));
    return load();
  },
};
