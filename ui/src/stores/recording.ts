// The dictation state and the history (store "recording"). The main window drives the dictation
// and owns the history file; the indicator window only hears about the dictation through the
// "recording:" events this store sends.
import { defineStore } from 'pinia';
import { ref, toRaw } from 'vue';
import type { RecordingSegment } from '@/bindings/listener';
import { FileService } from '@/services/file-service';
import { useConfigStore } from './config';

/** One dictation in the history; keys in file order. */
export interface RecordingItem {
  id: string;
  createdAt: number;
  result: string;
  aiContent: string;
  segments: RecordingSegment[];
  saveAudio: boolean;
  fileSize: number;
  duration: number;
}

function isItem(value: unknown): value is RecordingItem {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as RecordingItem).id === 'string';
}

const newestFirst = (a: RecordingItem, b: RecordingItem) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0);

export const useRecordingStore = defineStore('recording', () => {
  // --- history ---
  const recordingItems = ref<RecordingItem[]>([]);
  const isInitialized = ref(false);
  const currentRecordingItem = ref<RecordingItem | null>(null);

  async function init(): Promise<void> {
    if (isInitialized.value) return;
    await loadRecordingItems();
    isInitialized.value = true;
  }

  /** A missing, empty or malformed file, or one that holds no list, is an empty history. */
  async function loadRecordingItems(): Promise<void> {
    let data: unknown = null;
    try {
      data = await FileService.readJsonFile(FileService.recordingsConfigFile);
    } catch (error) {
      console.error('Failed to load recordings:', error);
    }
    recordingItems.value = Array.isArray(data) ? data.filter(isItem).sort(newestFirst) : [];
  }

  /** Writes the whole list; a window that never loaded the history never writes it. */
  async function saveRecordingItems(): Promise<void> {
    if (!isInitialized.value) return;
    try {
      await FileService.writeJsonFile(FileService.recordingsConfigFile, structuredClone(toRaw(recordingItems.value).map((i) => toRaw(i))));
    } catch (error) {
      console.error('Failed to save recordings:', error);
    }
  }

  function newRecordingItem(): RecordingItem {
    const item: RecordingItem = {
      id: crypto.randomUUID(),
      createdAt: Date.now(),
      result: '',
      aiContent: '',
      segments: [],
      saveAudio: useConfigStore().save_audio ?? false,
      fileSize: 0,
      duration: 0,
    };
    recordingItems.value.unshift(item);
    currentRecordingItem.value = recordingItems.value[0];
    return currentRecordingItem.value;
  }

  function indexOfItem(id: string): number {
    return recordingItems.value.findIndex((i) => i.id === id);
  }

  /** Drops the item from memory only; the caller decides about the file. */
  function forgetRecordingItem(id: string): void {
    const index = indexOfItem(id);
    if (index >= 0) recordingItems.value.splice(index, 1);
    if (currentRecordingItem.value?.id === id) currentRecordingItem.value = null;
  }

  async function deleteRecordingItem(id: string): Promise<void> {
    const index = indexOfItem(id);
    if (index >= 0) recordingItems.value.splice(index, 1);
    void saveRecordingItems();
    try {
      await FileService.deleteRecordingFile(id);
    } catch (error) {
      console.error('Failed to delete recording file:', error);
    }
  }

  async function deleteCurrentRecordingItem(): Promise<void> {
    const item = currentRecordingItem.value;
    if (item) await deleteRecordingItem(item.id);
    if (currentRecordingItem.value === item) currentRecordingItem.value = null;
  }

  async function clearAllRecordings(): Promise<void> {
    recordingItems.value = [];
    void saveRecordingItems();
    try {
      await FileService.deleteRecordingsDir();
    } catch (error) {
      console.error('Failed to delete recordings folder:', error);
    }
  }

  async function updateRecordingAiContent(id: string, text: string): Promise<void> {
    const item = recordingItems.value.find((i) => i.id === id);
    if (!item) return;
    item.aiContent = text;
    await saveRecordingItems();
  }

  function updateCurrentRecordingItemAiContent(text: string): void {
    const item = currentRecordingItem.value;
    if (!item) return;
    item.aiContent = text;
    void saveRecordingItems();
  }

  /**
   * The end of a dictation for `item` (the current one when not given): an item without text is
   * deleted with its recording, otherwise it gets its file size and duration and the list is
   * written. Works on the item it was given even when a newer dictation has become current meanwhile.
   */
  async function finishRecordingItem(duration: number, item: RecordingItem | null = currentRecordingItem.value): Promise<void> {
    if (!item) return;
    if (item.result === '') {
      await deleteRecordingItem(item.id);
    } else {
      if (item.saveAudio) item.fileSize = await FileService.getFileSize(FileService.getRecordingFilePath(item.id));
      item.duration = duration;
      await saveRecordingItems();
    }
    if (currentRecordingItem.value?.id === item.id) currentRecordingItem.value = null;
  }

  return {
    recordingItems,
    isInitialized,
    currentRecordingItem,
    init,
    loadRecordingItems,
    saveRecordingItems,
    newRecordingItem,
    forgetRecordingItem,
    deleteRecordingItem,
    deleteCurrentRecordingItem,
    clearAllRecordings,
    updateRecordingAiContent,
    updateCurrentRecordingItemAiContent,
    finishRecordingItem,
  };
});
