// The `listener` plugin's commands and its session event, as the dictation controller uses them.
import { invoke } from '@tauri-apps/api/core';
import type { SttClientType } from '@/services/model-utils';

/** What a dictation session is asked to do; keys the session does not know are ignored by it. */
export interface SessionConfig {
  record_mic: boolean;
  record_system: boolean;
  language: string | null;
  keywords: string[];
  model_filename: string | null;
  save_audio: boolean;
  use_vad: boolean;
  client_type?: SttClientType;
  [extra: string]: unknown;
}

/** One recognised stretch; re-sent with the same index while the recogniser refines it. */
export interface RecordingSegment {
  index: number;
  text: string;
  start_ms: number | null;
  end_ms: number | null;
}

export interface AudioAmplitudeEvent {
  type: 'audio_amplitude';
  mic: number;
  speaker: number;
}

export type SessionEvent =
  | { type: 'inactive' | 'running_active' | 'running_paused' | 'stopping' | 'engine_loading' | 'engine_ready' }
  | { type: 'recognition_result'; words: RecordingSegment[] }
  | AudioAmplitudeEvent
  | { type: 'engine_error'; error: string };

export const SESSION_EVENT = 'plugin:listener:session-event';

export const loadModel = (config: SessionConfig) => invoke<null>('plugin:listener|load_model', { config });
export const startSession = (sessionId: string, config: SessionConfig) =>
  invoke<null>('plugin:listener|start_session', { sessionId, config });
export const stopSession = () => invoke<null>('plugin:listener|stop_session');
export const pauseSession = () => invoke<null>('plugin:listener|pause_session');
export const resumeSession = () => invoke<null>('plugin:listener|resume_session');

export const checkMicrophoneAccess = () => invoke<boolean>('plugin:listener|check_microphone_access');
export const requestMicrophoneAccess = () => invoke<null>('plugin:listener|request_microphone_access');
export const openMicrophoneAccessSettings = () => invoke<null>('plugin:listener|open_microphone_access_settings');
export const checkSystemAudioAccess = () => invoke<boolean>('plugin:listener|check_system_audio_access');
export const requestSystemAudioAccess = () => invoke<null>('plugin:listener|request_system_audio_access');
export const openSystemAudioAccessSettings = () => invoke<null>('plugin:listener|open_system_audio_access_settings');
