// Updates of the application through the framework's signed-update plugin: one silent check after
// start-up, visible checks on request, then download, verification, installation and a restart.
// The main window alone runs it.
import { relaunch } from '@tauri-apps/plugin-process';
import { check, type DownloadEvent, type Update } from '@tauri-apps/plugin-updater';
import VyUpdateToast from '@/components/vy-update-toast.vue';
import { useAppInfoStore } from '@/stores/appinfo';
import { CommonUtils } from './common-utils';
import { I18nService } from './i18n';
import { ToastService, type ToastId } from './toast-service';

const FIRST_CHECK_DELAY_MS = 5000;
const UPDATE_NOTICE_MS = 6_000_000;
const DOWNLOAD_FAILED_NOTICE_MS = 30_000;
const RESTART_DELAY_MS = 2000;

const t = (key: string) => I18nService.t(key);

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return error == null ? '' : String(error);
}

export class UpdateService {
  /** undefined: not yet asked; null: the last check found no update. */
  static pendingUpdate: Update | null | undefined = undefined;
  /** The update notice this service shows now; a new one replaces it. */
  static toastId: ToastId | null = null;

  private static firstCheck: ReturnType<typeof setTimeout> | null = null;

  /** Once, from the main window's start-up: a silent check a little later. */
  static async init(): Promise<void> {
    if (UpdateService.firstCheck !== null) return;
    UpdateService.firstCheck = setTimeout(() => {
      UpdateService.checkForUpdate(true).catch((error) => console.error('Silent update check failed:', error));
    }, FIRST_CHECK_DELAY_MS);
  }

  /** When the window's page goes: a first check not yet made is not made. */
  static destroy(): void {
    if (UpdateService.firstCheck !== null) clearTimeout(UpdateService.firstCheck);
  }

  private static show(notice: () => ToastId): void {
    if (UpdateService.toastId !== null) ToastService.dismiss(UpdateService.toastId);
    UpdateService.toastId = notice();
  }

  private static hide(): void {
    if (UpdateService.toastId !== null) ToastService.dismiss(UpdateService.toastId);
    UpdateService.toastId = null;
  }

  /** The update, or null. A kept answer is returned without asking again (see `resetUpdateState`). */
  static async checkForUpdate(silent = false): Promise<Update | null> {
    if (UpdateService.pendingUpdate === undefined) {
      try {
        if (!silent) UpdateService.show(() => ToastService.loading(t('update.checking')));
        const headers = await CommonUtils.getHttpHeaders();
        const lowerCase = Object.fromEntries(Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));
        UpdateService.pendingUpdate = await check({ headers: lowerCase });
      } catch (error) {
        // A background check on a machine without network is no fault; only an asked one is.
        (silent ? console.warn : console.error)('Update check failed:', error);
        if (!silent) {
          UpdateService.show(() => ToastService.error(t('update.checkFailed'), { description: failureText(error) }));
        }
        return null;
      }
    }
    const update = UpdateService.pendingUpdate;
    if (update) {
      useAppInfoStore().setUpdateInfo(update);
      if (!silent) UpdateService.showUpdateDialog();
      return update;
    }
    if (!silent) UpdateService.show(() => ToastService.success(t('update.latestVersion')));
    return null;
  }

  static showUpdateDialog(): void {
    const update = UpdateService.pendingUpdate;
    if (!update) {
      console.warn('No pending update to show');
      return;
    }
    UpdateService.show(() =>
      ToastService.custom(VyUpdateToast, {
        duration: UPDATE_NOTICE_MS,
        closeButton: false,
        componentProps: {
          update,
          onUpdate: () => {
            UpdateService.hide();
            void UpdateService.startDownload();
          },
          onCancel: () => UpdateService.hide(),
        },
      }),
    );
  }

  static async startDownload(): Promise<void> {
    const update = UpdateService.pendingUpdate;
    if (!update) {
      UpdateService.show(() => ToastService.error(t('update.noUpdateAvailable')));
      return;
    }
    UpdateService.show(() => ToastService.loading(t('update.downloading')));
    let finished = false;
    try {
      // The package is fetched without the check's headers.
      await update.downloadAndInstall(
        (event: DownloadEvent) => {
          if (event.event !== 'Finished') return;
          finished = true;
          UpdateService.show(() =>
            ToastService.success(t('update.downloadComplete'), { description: t('update.downloadCompleteDesc') }),
          );
        },
        { headers: {} },
      );
    } catch (error) {
      // Verification or installation can fail after the last byte arrived: that is no finished update.
      finished = false;
      console.error('Update download failed:', error);
      UpdateService.show(() =>
        ToastService.error(t('update.downloadFailed'), {
          description: failureText(error),
          duration: DOWNLOAD_FAILED_NOTICE_MS,
          action: { label: t('update.retry'), onClick: () => void UpdateService.startDownload() },
        }),
      );
      return;
    }
    if (finished) setTimeout(() => void UpdateService.installUpdate(), RESTART_DELAY_MS);
  }

  /** Restarts into the installed version. */
  static async installUpdate(): Promise<void> {
    UpdateService.show(() => ToastService.loading(t('update.installing'), { description: t('update.installingDesc') }));
    try {
      await relaunch();
    } catch (error) {
      console.error('Restart after update failed:', error);
      UpdateService.show(() =>
        ToastService.error(t('update.installFailed'), {
          description: failureText(error) || t('update.installError'),
          action: { label: t('update.retry'), onClick: () => void UpdateService.installUpdate() },
        }),
      );
    }
  }

  static resetUpdateState(): void {
    UpdateService.pendingUpdate = undefined;
    useAppInfoStore().clearUpdateInfo();
  }
}
