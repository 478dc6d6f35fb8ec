// The colour theme (store "color"). The main style sheet carries the "default" theme; another theme
// overrides its values with one style element placed last in the head.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { colorThemes, DEFAULT_COLOR_THEME, themeAssets } from '@/services/color-themes';

const STYLE_ID = 'color-theme-style';

/** The first `:root` and `.dark` blocks of a style text; everything else (the mapping block) is dropped. */
export function extractCSSVariables(text: string): string {
  let out = '';
  for (const [selector, pattern] of [
    [':root', /:root\s*\{([^}]*)\}/],
    ['.dark', /\.dark\s*\{([^}]*)\}/],
  ] as const) {
    const found = pattern.exec(text);
    if (found) out += `${selector} {\n${found[1]}\n}\n`;
  }
  return out;
}

export const useColorStore = defineStore('color', () => {
  const isInitialized = ref(false);
  const currentThemeId = ref(DEFAULT_COLOR_THEME);
  const themeCache = new Map<string, string>();

  const themes = colorThemes;
  const currentTheme = computed(() => themes.find((t) => t.id === currentThemeId.value));

  async function loadThemeCSS(id: string): Promise<string> {
    const cached = themeCache.get(id);
    if (cached !== undefined) return cached;
    const text = await themeAssets.fetch(id);
    themeCache.set(id, text);
    return text;
  }

  function applyThemeStyles(text: string): void {
    document.getElementById(STYLE_ID)?.remove();
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = extractCSSVariables(text);
    document.head.appendChild(style);
  }

  async function applyTheme(requested: string): Promise<void> {
    let id = requested;
    if (!themes.some((t) => t.id === id)) {
      console.warn(`Theme "${id}" not found, falling back to default`);
      id = DEFAULT_COLOR_THEME;
    }
    try {
      applyThemeStyles(await loadThemeCSS(id));
      currentThemeId.value = id;
    } catch (error) {
      console.error(`Failed to apply color theme "${id}":`, error);
      if (id !== DEFAULT_COLOR_THEME) await applyTheme(DEFAULT_COLOR_THEME);
    }
  }

  async function init(id: string): Promise<void> {
    if (isInitialized.value) return;
    await applyTheme(id);
    isInitialized.value = true;
  }

  return {
    isInitialized,
    currentThemeId,
    themes,
    currentTheme,
    themeCache,
    init,
    applyTheme,
    loadThemeCSS,
    applyThemeStyles,
    extractCSSVariables,
  };
});
