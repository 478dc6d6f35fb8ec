// The light/dark preference (store "theme"), kept in the web view's local storage. Only the main
// window applies it; the indicator keeps the light values.
import { useColorMode } from '@vueuse/core';
import { defineStore } from 'pinia';
import { ref, shallowRef } from 'vue';

export type ThemePreference = 'light' | 'dark' | 'auto';

export const THEME_STORAGE_KEY = 'theme-preference';

function storedPreference(): ThemePreference {
  try {
    const value = localStorage.getItem(THEME_STORAGE_KEY);
    return value === 'light' || value === 'dark' || value === 'auto' ? value : 'auto';
  } catch {
    return 'auto';
  }
}

/**
 * Puts exactly one of the classes "light" and "dark" on the root element ("auto" follows the
 * system and its changes), with transitions suppressed while the class changes.
 */
function createColorMode(initial: ThemePreference) {
  return useColorMode({ initialValue: initial, storageKey: null, disableTransition: true, emitAuto: true });
}

export const useThemeStore = defineStore('theme', () => {
  const userThemePreference = ref<ThemePreference>(storedPreference());
  const isInitialized = ref(false);
  const colorMode = shallowRef<ReturnType<typeof createColorMode> | null>(null);

  function apply(mode: ThemePreference): void {
    if (colorMode.value) colorMode.value.value = mode;
    else colorMode.value = createColorMode(mode);
  }

  async function init(): Promise<void> {
    if (isInitialized.value) return;
    apply(userThemePreference.value);
    isInitialized.value = true;
  }

  function setTheme(mode: ThemePreference): void {
    userThemePreference.value = mode;
    try {
      localStorage.setItem(THEME_STORAGE_KEY, mode);
    } catch (error) {
      console.error('Failed to save the theme preference:', error);
    }
    apply(mode);
  }

  return { userThemePreference, isInitialized, colorMode, init, setTheme };
});
