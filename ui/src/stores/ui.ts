// The main window's current page and the settings page's tab.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { UpdateService } from '@/services/update-service';
import { WindowService } from '@/services/window-service';

export type AppPage = 'home' | 'file-transcribe' | 'url-transcribe' | 'settings' | 'about';

/** In tab order. */
export const SETTINGS_TABS = ['record', 'transcribe', 'hotwords', 'ai', 'system'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export const useUiStore = defineStore('ui', () => {
  const currentPage = ref<AppPage>('home');
  const settingsTab = ref<SettingsTab>('record');

  function navigateTo(page: AppPage): void {
    currentPage.value = page;
  }

  async function openMainWindow(): Promise<void> {
    await WindowService.showMainWindow();
  }

  /** Shows Settings in the main window; without a tab the last shown one stays. */
  async function openSettings(tab?: SettingsTab): Promise<void> {
    if (tab) settingsTab.value = tab;
    await openMainWindow();
    navigateTo('settings');
  }

  function showAbout(): void {
    navigateTo('about');
  }

  function checkUpdate(): void {
    navigateTo('about');
    UpdateService.checkForUpdate(false).catch((error) => console.error('Update check failed:', error));
  }

  return { currentPage, settingsTab, navigateTo, openMainWindow, openSettings, showAbout, checkUpdate };
});
