// The colour theme (store "color"). The main style sheet carries the "default" theme; loading the
// other themes' style texts on demand comes with the colour-theme choice.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useColorStore = defineStore('color', () => {
  const isInitialized = ref(false);
  const currentThemeId = ref('default');

  async function applyTheme(id: string): Promise<void> {
    currentThemeId.value = id;
  }

  async function init(id: string): Promise<void> {
    if (isInitialized.value) return;
    await applyTheme(id);
    isInitialized.value = true;
  }

  return { isInitialized, currentThemeId, init, applyTheme };
});
