// The file-transcription queue (store "transcription"): the tasks, their file, and running a batch
// one `transcribe` at a time. Created in the main window when the file page is first shown.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import type { UnlistenFn } from '@tauri-apps/api/event';
import {
  onTranscriptionProgress,
  transcribe,
  unloadModel as unloadTranscriberModel,
  type TranscriptionOptions,
  type TranscriptionProgress,
  type TranscriptionSegment,
} from '@/bindings/transcriber';
import { FileService } from '@/services/file-service';
import { useI18n } from '@/services/i18n';
import { ModelUtils } from '@/services/model-utils';
import { ToastService } from '@/services/toast-service';
import type { TranscribeLanguage } from '@/services/transcribe-languages';
import { useConfigStore } from './config';
import { useUiStore } from './ui';

export enum TaskStatus {
  Pending = 'pending',
  Processing = 'processing',
  Completed = 'completed',
  Error = 'error',
}

export enum OutputFormat {
  Text = 'text',
  Srt = 'srt',
}

export interface TranscriptionTask {
  id: string;
  filePath: string;
  fileSize: number;
  status: TaskStatus;
  progress: number;
  language: TranscribeLanguage | string;
  outputFormat: OutputFormat;
  createdAt: number;
  duration: number;
  result: string;
  aiContent: string;
  segments: TranscriptionSegment[];
  error?: string;
}

/** A random version-4 UUID, lower-case and hyphenated (`crypto.randomUUID` exists only on secure origins). */
function randomUuid(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** An entry of the list file that can stand as a task: a record with its id and its file. */
function isTask(value: unknown): value is TranscriptionTask {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const task = value as Partial<TranscriptionTask>;
  return typeof task.id === 'string' && typeof task.filePath === 'string';
}

/** The text a failed call leaves on its task: an error answer as it came, anything else in text form. */
function errorText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

export const useTranscriptionStore = defineStore('transcription', () => {
  const tasks = ref<TranscriptionTask[]>([]);
  const isInitialized = ref(false);
  const unlisten = ref<UnlistenFn | null>(null);
  const shouldStop = ref(false);
  const hasNewCompletedTasks = ref(false);
  let initPromise: Promise<void> | null = null;
  let batchRunning = false;

  const pendingTasks = computed(() => tasks.value.filter((t) => t.status === TaskStatus.Pending || t.status === TaskStatus.Error));
  const activeTasks = computed(() => tasks.value.filter((t) => t.status !== TaskStatus.Completed));
  const completedTasks = computed(() => tasks.value.filter((t) => t.status === TaskStatus.Completed));
  const isProcessing = computed(() => tasks.value.some((t) => t.status === TaskStatus.Processing));

  function find(id: string): TranscriptionTask | undefined {
    return tasks.value.find((t) => t.id === id);
  }

  async function loadTasks(): Promise<void> {
    let content: unknown = null;
    try {
      content = await FileService.readJsonFile(FileService.transcriptionsConfigFile, Array.isArray);
    } catch (error) {
      console.error('Failed to load transcription tasks:', error);
    }
    // Entries that cannot stand as a task are dropped; the next write leaves them out of the file.
    const list = Array.isArray(content) ? content.filter(isTask) : [];
    if (Array.isArray(content) && list.length < content.length) {
      console.warn(`Dropped ${content.length - list.length} unreadable transcription task(s)`);
    }
    // A run that the program's end cut short; it can be started again.
    for (const task of list) {
      if (task.status === TaskStatus.Processing) {
        task.status = TaskStatus.Error;
        task.error = 'Interrupted';
      }
    }
    tasks.value = list;
  }

  function init(): Promise<void> {
    initPromise ??= (async () => {
      await FileService.init();
      await loadTasks();
      try {
        unlisten.value = await onTranscriptionProgress(handleProgress);
      } catch (error) {
        console.error('Failed to listen to transcription progress:', error);
      }
      isInitialized.value = true;
    })();
    return initPromise;
  }

  async function saveTasks(): Promise<void> {
    if (!isInitialized.value) return;
    await FileService.writeJsonFile(FileService.transcriptionsConfigFile, tasks.value);
  }

  function saveInBackground(): void {
    saveTasks().catch((error) => console.error('Failed to save transcription tasks:', error));
  }

  function addTask(filePath: string, fileSize: number): TranscriptionTask {
    const task: TranscriptionTask = {
      id: randomUuid(),
      filePath,
      fileSize,
      status: TaskStatus.Pending,
      progress: 0,
      language: 'auto',
      outputFormat: OutputFormat.Text,
      createdAt: Date.now(),
      duration: 0,
      result: '',
      aiContent: '',
      segments: [],
    };
    tasks.value.unshift(task);
    saveInBackground();
    return tasks.value[0];
  }

  /**
   * Runs the batch. A start while a batch is running, set-up and final unload included, does nothing:
   * the page's guard (`isProcessing`) holds only while a task runs, and two batches at once would run
   * every file twice and unload the model under each other.
   */
  async function startAllPendingTasks(language?: TranscribeLanguage | string): Promise<void> {
    if (batchRunning) return;
    batchRunning = true;
    try {
      await runBatch(language);
    } finally {
      batchRunning = false;
    }
  }

  async function runBatch(language?: TranscribeLanguage | string): Promise<void> {
    const config = useConfigStore();
    if (!(await FileService.modelExists(config.model_filename))) {
      const { t } = useI18n();
      ToastService.error(t('components.modelListItem.modelNotFound'), {
        action: { label: t('common.openSettings'), onClick: () => void useUiStore().openSettings('transcribe') },
      });
      return;
    }
    shouldStop.value = false;
    if (pendingTasks.value.length === 0) return;
    const batch = pendingTasks.value.map((t) => t.id);
    for (const id of batch) {
      const task = find(id)!;
      if (language) task.language = language;
      task.status = TaskStatus.Pending;
    }
    try {
      await saveTasks();
    } catch (error) {
      console.error('Failed to save transcription tasks:', error);
      return;
    }
    try {
      for (const id of batch) {
        if (shouldStop.value) break;
        await startTask(id);
      }
    } finally {
      await unloadModel();
    }
  }

  async function startTask(id: string): Promise<void> {
    if (shouldStop.value) return;
    const task = find(id);
    if (!task) return;
    task.status = TaskStatus.Processing;
    task.progress = 0;
    delete task.error;
    const config = useConfigStore();
    const modelFilename = config.model_filename || '';
    const options: TranscriptionOptions = { lang: task.language, model_filename: modelFilename };
    const clientType = ModelUtils.getModelClientType(modelFilename);
    if (clientType) options.client_type = clientType;
    try {
      const result = await transcribe(task.id, task.filePath, options);
      task.status = TaskStatus.Completed;
      task.result = result.text;
      task.progress = 100;
      task.duration = result.duration_ms;
      task.segments = result.segments;
      hasNewCompletedTasks.value = true;
    } catch (error) {
      task.status = TaskStatus.Error;
      task.error = errorText(error);
    }
    saveInBackground();
  }

  function handleProgress(progress: TranscriptionProgress): void {
    const task = find(progress.id);
    if (!task) return;
    task.progress = progress.progress;
    if (progress.current_text) task.result = progress.current_text;
    if (progress.segments) task.segments = progress.segments;
  }

  function stopAllTasks(): void {
    shouldStop.value = true;
  }

  async function removeTask(id: string): Promise<void> {
    const index = tasks.value.findIndex((t) => t.id === id);
    if (index >= 0 && tasks.value[index].status === TaskStatus.Processing) return;
    if (index >= 0) tasks.value.splice(index, 1);
    await saveTasks();
  }

  async function updateTaskAiContent(id: string, text: string): Promise<void> {
    const task = find(id);
    if (!task) return;
    task.aiContent = text;
    await saveTasks();
  }

  async function clearHistory(): Promise<void> {
    tasks.value = tasks.value.filter((t) => t.status !== TaskStatus.Completed);
    await saveTasks();
  }

  function clearNewCompletedFlag(): void {
    hasNewCompletedTasks.value = false;
  }

  async function unloadModel(): Promise<void> {
    try {
      await unloadTranscriberModel();
      console.log('Model unloaded successfully');
    } catch (error) {
      console.error('Failed to unload model:', error);
    }
  }

  return {
    tasks,
    isInitialized,
    unlisten,
    shouldStop,
    hasNewCompletedTasks,
    pendingTasks,
    activeTasks,
    completedTasks,
    isProcessing,
    init,
    loadTasks,
    saveTasks,
    addTask,
    startAllPendingTasks,
    startTask,
    handleProgress,
    stopAllTasks,
    removeTask,
    updateTaskAiContent,
    clearHistory,
    clearNewCompletedFlag,
    unloadModel,
  };
});
