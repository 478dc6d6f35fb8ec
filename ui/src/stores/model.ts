// The catalogue's model files (store "model"): which are present in the "models" folder, their
// downloads with progress, and the choice of the configured model.
import { remove } from '@tauri-apps/plugin-fs';
import { defineStore } from 'pinia';
import { computed, reactive, ref } from 'vue';
import { FileService } from '@/services/file-service';
import { I18nService } from '@/services/i18n';
import { modelCatalog, type ModelDescriptor } from '@/services/model-utils';
import { siteInfo } from '@/services/site-info';
import { ToastService } from '@/services/toast-service';
import { useConfigStore } from './config';

export interface ModelStatus {
  exists: boolean;
  downloading: boolean;
  /** Whole percent of the running or last download. */
  progress: number;
}

/** Where a catalogue row is fetched from: its own address, else the maker's download service. */
export function modelDownloadUrl(row: ModelDescriptor): string {
  if (row.url) return row.url;
  return `${siteInfo.website}/api/downloads/${row.filename}?type=model`;
}

/** The row's title in the current language, its English name when the language has none. */
export function modelTitle(row: ModelDescriptor): string {
  return I18nService.t(row.titleKey) || row.name;
}

export const useModelStore = defineStore('model', () => {
  const modelStatuses = reactive<Record<string, ModelStatus>>(
    Object.fromEntries(modelCatalog.map((row) => [row.filename, { exists: false, downloading: false, progress: 0 }])),
  );
  const isInitialized = ref(false);

  /** Offered on every platform: the sherpa-onnx rows. */
  const platformSttModels = computed(() => modelCatalog.filter((row) => row.platform === 'windows'));

  async function refreshModelStatuses(): Promise<void> {
    for (const row of modelCatalog) modelStatuses[row.filename].exists = await FileService.modelExists(row.filename);
  }

  let initPromise: Promise<void> | null = null;
  function init(): Promise<void> {
    initPromise ??= refreshModelStatuses().then(() => {
      isInitialized.value = true;
    });
    return initPromise;
  }

  /**
   * The native download only renames a complete body into place; a body the server cut short
   * without announcing a length still arrives "complete", so the size is held against the
   * catalogue's before the file may count as the model.
   */
  async function verifySize(row: ModelDescriptor, path: string): Promise<void> {
    const size = await FileService.getFileSize(path);
    if (size === row.size) return;
    await remove(path).catch((error) => console.error('Failed to remove incomplete model:', error));
    throw new Error(`incomplete file: ${size} of ${row.size} bytes`);
  }

  async function downloadModel(row: ModelDescriptor): Promise<void> {
    const status = modelStatuses[row.filename];
    if (!status || status.downloading) return;
    status.downloading = true;
    status.progress = 0;
    try {
      const path = FileService.getModelFilePath(row.filename);
      await FileService.downloadFile(modelDownloadUrl(row), path, (_downloaded, _total, progress) => {
        status.progress = progress;
      });
      await verifySize(row, path);
      status.exists = true;
      status.progress = 100;
      useConfigStore().model_filename = row.filename;
    } catch (error) {
      console.error('Model download failed:', error);
      const text = error instanceof Error ? error.message : String(error);
      ToastService.error(`${I18nService.t('components.modelListItem.downloadFailed')}: ${text}`);
    } finally {
      status.downloading = false;
    }
  }

  function selectModel(row: ModelDescriptor): void {
    if (modelStatuses[row.filename]?.exists !== true) {
      ToastService.error(`${I18nService.t('components.modelListItem.modelNotFound')}: ${modelTitle(row)}`);
      return;
    }
    useConfigStore().model_filename = row.filename;
  }

  return { modelStatuses, isInitialized, platformSttModels, init, refreshModelStatuses, downloadModel, selectModel };
});
