// The dictation state and the history (store "recording"). The main window drives the dictation
// and owns the history file; the indicator window only hears about the dictation through the
// "recording:" events this store sends.
import { emit } from '@tauri-apps/api/event';
import { defineStore } from 'pinia';
import { computed, ref, toRaw } from 'vue';
import type { AudioAmplitudeEvent, RecordingSegment } from '@/bindings/listener';
import { FileService } from '@/services/file-service';
import { useConfigStore } from './config';

/** The interface's own dictation state (not the native session's). */
export const RecordingState = {
  Idle: 'idle',
  EngineLoading: 'engine_loading',
  EngineReady: 'engine_loaded',
  EngineError: 'engine_error',
  Recording: 'recording',
  RecordingPaused: 'recording_paused',
  Stopping: 'stopping',
  AICorrection: 'ai_correction',
  Completed: 'completed',
} as const;
export type RecordingState = (typeof RecordingState)[keyof typeof RecordingState];

/** The mode of a dictation, which also picks the indicator's layout. */
export const IndicatorType = { None: 'none', PushToTalk: 'push-to-talk', ToggleToTalk: 'toggle-to-talk' } as const;
export type IndicatorType = (typeof IndicatorType)[keyof typeof IndicatorType];

export interface AiCorrectionProgress {
  progress: number;
  status: 'correcting' | 'completed' | 'error';
  errorMessage?: string;
}

export interface RecordingStateChange {
  state: RecordingState;
  duration: number;
  currentItemId: string | null;
}

/** The events between the main window and the indicator. */
export const RecordingEvents = {
  indicatorTypeChanged: 'recording:indicator-type-changed',
  stateChanged: 'recording:state-changed',
  durationChanged: 'recording:recording-duration-changed',
  audioAmplitudeChanged: 'recording:audio-amplitude-changed',
  aiCorrectionProgressChanged: 'recording:ai-correction-progress-changed',
  currentSegmentChanged: 'recording:current-segment-changed',
  requestSync: 'recording:request-sync',
  stopRecording: 'recording:stop-recording',
  cancelRecording: 'recording:cancel-recording',
  showLiveTextChanged: 'recording:show-live-text-changed',
} as const;

/** Recogniser filler that a dictation never types on its own. */
const FILLER_SEGMENTS = new Set(['Yeah.', 'Okay.', 'The.']);

/** The clean-up of recognised text; '' when nothing worth typing is left. */
export function cleanRecognizedText(text: string): string {
  let out = text.trim();
  if (out === '') return '';
  // One character and punctuation only (a single word and a full stop) is recogniser noise.
  if (/^[^\n]\p{P}+$/u.test(out) || FILLER_SEGMENTS.has(out)) return '';
  out = out.replace(/^[\p{P}\s]+/u, '');
  if (out.trim() === '') return '';
  out = out.replace(/(\p{P})\1+/gu, '$1');
  return out.replace(/\s+/g, ' ').trim();
}

/**
 * A random (version 4) UUID. `crypto.randomUUID` exists only in secure contexts, which a page served
 * from the program's own scheme need not be; the random source exists everywhere.
 */
export function newUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function announce(event: string, payload: unknown): void {
  emit(event, payload).catch((error) => console.error(`Failed to emit ${event}:`, error));
}

/** Delay to the next tick: about 50 ms after the next whole second of recording, at least 100 ms. */
function nextTickDelay(duration: number): number {
  return Math.max(100, Math.ceil(duration / 1000) * 1000 - duration + 50);
}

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
      data = await FileService.readJsonFile(FileService.recordingsConfigFile, Array.isArray);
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
      id: newUuid(),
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

  /** The proofread text of the current item, or of `item`, the one a finishing dictation holds on to. */
  function updateCurrentRecordingItemAiContent(text: string, item: RecordingItem | null = currentRecordingItem.value): void {
    if (!item) return;
    item.aiContent = text;
    if (indexOfItem(item.id) >= 0) void saveRecordingItems();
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

  // --- dictation ---
  const recordingState = ref<RecordingState>(RecordingState.Idle);
  const currentIndicatorType = ref<IndicatorType>(IndicatorType.None);
  const audioAmplitude = ref<AudioAmplitudeEvent | null>(null);
  const recordingStartTime = ref(0);
  const recordingDuration = ref(0);
  const aiCorrectionProgress = ref<AiCorrectionProgress | null>(null);
  const currentSubtitleText = ref('');
  let recordingTimer: ReturnType<typeof setTimeout> | null = null;

  const isRecording = computed(
    () => recordingState.value === RecordingState.Recording || recordingState.value === RecordingState.RecordingPaused,
  );

  function emitStateChange(): void {
    const change: RecordingStateChange = {
      state: recordingState.value,
      duration: recordingDuration.value,
      currentItemId: currentRecordingItem.value?.id ?? null,
    };
    announce(RecordingEvents.stateChanged, change);
  }

  function emitDurationChange(): void {
    announce(RecordingEvents.durationChanged, recordingDuration.value);
  }

  function scheduleTick(delay: number): void {
    recordingTimer = setTimeout(() => {
      recordingDuration.value = Date.now() - recordingStartTime.value;
      emitDurationChange();
      scheduleTick(nextTickDelay(recordingDuration.value));
    }, delay);
  }

  function stopTimer(): void {
    if (recordingTimer !== null) clearTimeout(recordingTimer);
    recordingTimer = null;
  }

  function startTimer(): void {
    stopTimer();
    recordingStartTime.value = Date.now();
    recordingDuration.value = 0;
    emitDurationChange();
    scheduleTick(1000);
  }

  function resumeTimer(): void {
    stopTimer();
    recordingStartTime.value = Date.now() - recordingDuration.value;
    scheduleTick(nextTickDelay(recordingDuration.value));
  }

  async function setState(next: RecordingState): Promise<void> {
    const old = recordingState.value;
    recordingState.value = next;
    console.log(`RecordingStore.setState: ${old} → ${next}`);
    if (next === RecordingState.Recording) {
      if (old === RecordingState.RecordingPaused) resumeTimer();
      else startTimer();
      emitStateChange();
      emitDurationChange();
      // A just-created indicator may have missed the first announcement.
      setTimeout(() => {
        if (recordingState.value !== RecordingState.Recording) return;
        console.log('RecordingStore: Delayed emit for Recording state');
        emitStateChange();
        emitDurationChange();
      }, 100);
      return;
    }
    stopTimer();
    if (next === RecordingState.Idle) {
      clearCurrentSubtitle();
      // The item and duration of the dictation that ends now, whatever starts while it is finished.
      const item = currentRecordingItem.value;
      try {
        await finishRecordingItem(recordingDuration.value, item);
      } catch (error) {
        console.error('Failed to finish the recording item:', error);
      }
      if (recordingState.value === RecordingState.Idle) {
        recordingDuration.value = 0;
        recordingStartTime.value = 0;
      }
    }
    emitStateChange();
  }

  function setAudioAmplitude(event: AudioAmplitudeEvent): void {
    audioAmplitude.value = event;
    announce(RecordingEvents.audioAmplitudeChanged, event);
  }

  function setAICorrectionProgress(value: AiCorrectionProgress | null): void {
    aiCorrectionProgress.value = value;
    announce(RecordingEvents.aiCorrectionProgressChanged, value);
  }

  function setCurrentIndicatorType(type: IndicatorType): void {
    currentIndicatorType.value = type;
  }

  /** `text` cleaned; without a text, the current item's result cleaned again. */
  function formatRecordingResult(text?: string | null): string {
    const source = text ? text : (currentRecordingItem.value?.result ?? '');
    return cleanRecognizedText(source);
  }

  /** Merges one batch of recognised segments into the current item; a refined segment replaces the last. */
  function updateCurrentRecordingItemSegments(words: RecordingSegment[]): void {
    const item = currentRecordingItem.value;
    if (!item) return;
    for (const word of words) {
      if (!word.text) continue;
      const cleaned = cleanRecognizedText(word.text);
      if (cleaned === '') continue;
      const last = item.segments[item.segments.length - 1];
      if (last && last.index === word.index) {
        last.text = cleaned;
        last.end_ms = word.end_ms ?? null;
      } else {
        item.segments.push({ index: word.index, text: cleaned, start_ms: word.start_ms ?? null, end_ms: word.end_ms ?? null });
      }
    }
    item.result = cleanRecognizedText(item.segments.map((segment) => segment.text).join(' '));
    currentSubtitleText.value = item.segments[item.segments.length - 1]?.text ?? '';
    emitCurrentSubtitle();
  }

  function emitCurrentSubtitle(): void {
    announce(RecordingEvents.currentSegmentChanged, currentRecordingItem.value?.result ?? '');
  }

  function clearCurrentSubtitle(): void {
    currentSubtitleText.value = '';
    announce(RecordingEvents.currentSegmentChanged, '');
  }

  return {
    recordingState,
    currentIndicatorType,
    audioAmplitude,
    recordingStartTime,
    recordingDuration,
    aiCorrectionProgress,
    currentSubtitleText,
    isRecording,
    setState,
    startTimer,
    resumeTimer,
    stopTimer,
    emitStateChange,
    emitDurationChange,
    setAudioAmplitude,
    setAICorrectionProgress,
    setCurrentIndicatorType,
    formatRecordingResult,
    updateCurrentRecordingItemSegments,
    emitCurrentSubtitle,
    clearCurrentSubtitle,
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
