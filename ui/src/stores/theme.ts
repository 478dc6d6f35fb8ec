// The light/dark preference (store "theme"). Until the colour modes are in place the page keeps
// the light values of the main style sheet.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export type ThemePreference = 'light' | 'dark' | 'auto';

export const useThemeStore = defineStore('theme', () => {
  const userThemePreference = ref<ThemePreference>('auto');
  const isInitialized = ref(false);

  async function init(): Promise<void> {
    isInitialized.value = true;
  }

  return { userThemePreference, isInitialized, init };
});
