// The macOS privacy permissions as the interface sees them (store "permission"). Until the
// permission polling is in place the store only answers the start-up's questions: accessibility
// counts as missing on macOS, so the hotkey engine is not started, and as granted elsewhere.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { useAppInfoStore } from './appinfo';

export const usePermissionStore = defineStore('permission', () => {
  const microphone = ref(false);
  const systemAudio = ref(false);
  const accessibility = ref(false);
  const isInitialized = ref(false);
  const accessibilityJustGranted = ref(false);

  const isMac = computed(() => useAppInfoStore().isMac);
  const hasMicrophonePermission = computed(() => !isMac.value || microphone.value);
  const hasSystemAudioPermission = computed(() => !isMac.value || systemAudio.value);
  const hasAccessibilityPermission = computed(() => !isMac.value || accessibility.value);

  async function init(): Promise<void> {
    isInitialized.value = true;
  }

  function destroy(): void {}

  return {
    microphone,
    systemAudio,
    accessibility,
    isInitialized,
    accessibilityJustGranted,
    hasMicrophonePermission,
    hasSystemAudioPermission,
    hasAccessibilityPermission,
    init,
    destroy,
  };
});
