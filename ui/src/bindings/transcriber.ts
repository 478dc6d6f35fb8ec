// The `transcriber` plugin's commands and progress event as the interface uses them.
import { invoke } from '@tauri-apps/api/core';
import { listen, type UnlistenFn } from '@tauri-apps/api/event';
import type { SttClientType } from '@/services/model-utils';

/** One timed piece of a transcript, in milliseconds from the start of the media. */
export interface TranscriptionSegment {
  start_ms: number;
  end_ms: number;
  text: string;
}

export interface TranscriptionOptions {
  lang: string;
  model_filename: string;
  /** Left out for a model file the catalogue does not know: the transcriber then picks its default. */
  client_type?: SttClientType;
}

export interface TranscriptionProgress {
  id: string;
  progress: number;
  current_text: string;
  segments?: TranscriptionSegment[] | null;
  is_final: boolean;
}

export interface TranscriptionResult {
  id: string;
  text: string;
  duration_ms: number;
  segments: TranscriptionSegment[];
}

export const TRANSCRIPTION_EVENT = 'plugin:transcriber:transcription-event';

export function transcribe(id: string, filePath: string, options: TranscriptionOptions): Promise<TranscriptionResult> {
  return invoke<TranscriptionResult>('plugin:transcriber|transcribe', { id, filePath, options });
}

export function unloadModel(): Promise<void> {
  return invoke<void>('plugin:transcriber|unload_model');
}

/** Calls `handler` with every progress report of every running transcription. */
export function onTranscriptionProgress(handler: (progress: TranscriptionProgress) => void): Promise<UnlistenFn> {
  return listen<{ Progress?: TranscriptionProgress }>(TRANSCRIPTION_EVENT, (event) => {
    const progress = event.payload?.Progress;
    if (progress) handler(progress);
  });
}
