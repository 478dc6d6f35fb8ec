// What the native side reports about the application and the machine, and whether an update waits.
import { defineStore } from 'pinia';
import { computed, reactive, ref, shallowRef, toRefs } from 'vue';
import { getAppInfo, type AppInfo } from '@/bindings/misc';

/** An update found by the update service (kept for the About page and the update notice). */
export interface PendingUpdate {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

const emptyInfo = (): AppInfo => ({
  name: '',
  version: '',
  build_timestamp: '',
  description: '',
  authors: '',
  crate_name: '',
  target_arch: '',
  platform: '',
  os_version: '',
  cpu_arch: '',
  fingerprint: '',
  host_name: '',
  os_locale: '',
  os_timezone: '',
  env: '',
});

export const useAppInfoStore = defineStore('appinfo', () => {
  const info = reactive<AppInfo>(emptyInfo());
  const isInitialized = ref(false);
  const hasUpdate = ref(false);
  const pendingUpdate = shallowRef<PendingUpdate | null>(null);
  const updateBadgeSeen = ref(false);

  const isMac = computed(() => info.platform === 'macos');
  const isWindows = computed(() => info.platform === 'windows');
  const showUpdateBadge = computed(() => hasUpdate.value && !updateBadgeSeen.value);

  /** Once per window; a failure is logged and raised, which ends the window's start-up. */
  async function init(): Promise<void> {
    if (isInitialized.value) return;
    try {
      const answer = await getAppInfo();
      for (const key of Object.keys(info) as (keyof AppInfo)[]) info[key] = String(answer[key] ?? '');
      isInitialized.value = true;
    } catch (error) {
      console.error('Failed to load app info:', error);
      throw error;
    }
  }

  function setUpdateInfo(update: PendingUpdate | null | undefined): void {
    hasUpdate.value = Boolean(update);
    pendingUpdate.value = update ?? null;
    if (update) updateBadgeSeen.value = false;
  }

  function markUpdateBadgeSeen(): void {
    updateBadgeSeen.value = true;
  }

  function clearUpdateInfo(): void {
    hasUpdate.value = false;
    pendingUpdate.value = null;
  }

  return {
    ...toRefs(info),
    isInitialized,
    hasUpdate,
    pendingUpdate,
    updateBadgeSeen,
    isMac,
    isWindows,
    showUpdateBadge,
    init,
    setUpdateInfo,
    markUpdateBadgeSeen,
    clearUpdateInfo,
  };
});
