// The macOS privacy permissions as the interface sees them (store "permission"): one query at
// start, then one every 2 s in the main window. Elsewhere every permission counts as granted and
// nothing is asked.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import * as permissions from '@/bindings/permissions';
import { useAppInfoStore } from './appinfo';

export const POLL_INTERVAL_MS = 2000;

export const usePermissionStore = defineStore('permission', () => {
  const microphone = ref(false);
  const systemAudio = ref(false);
  const accessibility = ref(false);
  const isInitialized = ref(false);
  const accessibilityJustGranted = ref(false);
  const _pollingIntervalId = ref<ReturnType<typeof setInterval> | null>(null);
  // Status queries still waiting for their answer. A tick that finds one running is skipped: an
  // answer that arrives late could otherwise overwrite a newer one and flip accessibility off and
  // on again, which stops the hotkey engine for good.
  let checksRunning = 0;

  const isMac = computed(() => useAppInfoStore().isMac);
  const needsPermissionCheck = isMac;
  const hasMicrophonePermission = computed(() => !isMac.value || microphone.value);
  const hasSystemAudioPermission = computed(() => !isMac.value || systemAudio.value);
  const hasAccessibilityPermission = computed(() => !isMac.value || accessibility.value);
  const hasAllRequiredPermissions = computed(() => !isMac.value || (microphone.value && accessibility.value));
  const allPermissions = computed(() => ({
    microphone: microphone.value,
    systemAudio: systemAudio.value,
    accessibility: accessibility.value,
  }));
  const shouldShowMicrophonePrompt = computed(() => isInitialized.value && !hasMicrophonePermission.value);
  const shouldShowSystemAudioPrompt = computed(() => isInitialized.value && !hasSystemAudioPermission.value);
  const shouldShowAccessibilityPrompt = computed(() => isInitialized.value && !hasAccessibilityPermission.value);

  async function checkAllPermissions() {
    if (!isMac.value) {
      microphone.value = true;
      systemAudio.value = true;
      accessibility.value = true;
      return allPermissions.value;
    }
    const previous = accessibility.value;
    checksRunning++;
    try {
      const status = await permissions.getAllPermissionsStatus();
      microphone.value = status.microphone;
      systemAudio.value = status.systemAudio;
      accessibility.value = status.accessibility;
      if (isInitialized.value) {
        if (!previous && status.accessibility) accessibilityJustGranted.value = true;
        else if (previous && !status.accessibility) accessibilityJustGranted.value = false;
      }
    } catch (error) {
      console.error('Failed to check permissions:', error);
    } finally {
      checksRunning--;
    }
    return allPermissions.value;
  }

  function startPolling(): void {
    if (!isMac.value || _pollingIntervalId.value !== null) return;
    _pollingIntervalId.value = setInterval(() => {
      if (checksRunning === 0) void checkAllPermissions();
    }, POLL_INTERVAL_MS);
  }

  function stopPolling(): void {
    if (_pollingIntervalId.value === null) return;
    clearInterval(_pollingIntervalId.value);
    _pollingIntervalId.value = null;
  }

  async function init(): Promise<void> {
    if (isInitialized.value) return;
    await checkAllPermissions();
    isInitialized.value = true;
    startPolling();
  }

  /** Asks, then looks again at once; the user's answer usually arrives with a later tick. */
  async function request(ask: () => Promise<unknown>, read: () => boolean, failure: string): Promise<boolean> {
    try {
      await ask();
      await checkAllPermissions();
      return read();
    } catch (error) {
      console.error(failure, error);
      return false;
    }
  }

  async function open(show: () => Promise<unknown>, failure: string): Promise<void> {
    try {
      await show();
    } catch (error) {
      console.error(failure, error);
    }
  }

  const requestMicrophonePermission = () =>
    request(permissions.requestMicrophonePermission, () => microphone.value, 'Failed to request microphone permission:');
  const requestSystemAudioPermission = () =>
    request(permissions.requestSystemAudioPermission, () => systemAudio.value, 'Failed to request system audio permission:');
  const requestAccessibilityPermission = () =>
    request(permissions.requestAccessibilityPermission, () => accessibility.value, 'Failed to request accessibility permission:');
  const openMicrophoneSettings = () => open(permissions.openMicrophoneSettings, 'Failed to open microphone settings:');
  const openSystemAudioSettings = () => open(permissions.openSystemAudioSettings, 'Failed to open system audio settings:');
  const openAccessibilitySettings = () => open(permissions.openAccessibilitySettings, 'Failed to open accessibility settings:');

  function destroy(): void {
    stopPolling();
  }

  return {
    microphone,
    systemAudio,
    accessibility,
    isInitialized,
    accessibilityJustGranted,
    _pollingIntervalId,
    needsPermissionCheck,
    hasMicrophonePermission,
    hasSystemAudioPermission,
    hasAccessibilityPermission,
    hasAllRequiredPermissions,
    allPermissions,
    shouldShowMicrophonePrompt,
    shouldShowSystemAudioPrompt,
    shouldShowAccessibilityPrompt,
    init,
    checkAllPermissions,
    startPolling,
    stopPolling,
    requestMicrophonePermission,
    requestSystemAudioPermission,
    requestAccessibilityPermission,
    openMicrophoneSettings,
    openSystemAudioSettings,
    openAccessibilitySettings,
    destroy,
  };
});
