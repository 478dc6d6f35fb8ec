// The dictation state and the history (store "recording"). The main window loads the history at
// start-up; the dictation half and the history file come with the dictation controller.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useRecordingStore = defineStore('recording', () => {
  const isInitialized = ref(false);

  async function init(): Promise<void> {
    isInitialized.value = true;
  }

  return { isInitialized, init };
});
