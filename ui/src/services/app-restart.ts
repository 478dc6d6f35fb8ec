// The restart offered by the banners once accessibility has been granted: the hotkey engine only
// starts with a new process.
import { relaunch } from '@tauri-apps/plugin-process';
import { I18nService } from './i18n';
import { ToastService } from './toast-service';

export async function restartApp(): Promise<void> {
  try {
    await relaunch();
  } catch (error) {
    console.error('Failed to restart app:', error);
    ToastService.error(I18nService.t('common.restartFailed'));
  }
}
