// The dictation controller: starts, stops and cancels dictations through the listener session,
// follows the session's events and finishes a dictation (stop sound, optional proofreading,
// history, indicator, typing). It lives in the main window; the indicator hears about it through
// the "recording:" events and reaches it the same way.
import { emit, listen, type UnlistenFn } from '@tauri-apps/api/event';
import {
  checkMicrophoneAccess,
  checkSystemAudioAccess,
  loadModel as nativeLoadModel,
  openMicrophoneAccessSettings,
  openSystemAudioAccessSettings,
  pauseSession,
  requestMicrophoneAccess,
  requestSystemAudioAccess,
  resumeSession,
  SESSION_EVENT,
  startSession,
  stopSession,
  type SessionConfig,
  type SessionEvent,
} from '@/bindings/listener';
import { playSoundEffect } from '@/bindings/misc';
import { typeText } from '@/bindings/textinject';
import { windowHide, windowShow } from '@/bindings/windows';
import type { AiCorrectionSettings } from '@/services/ai/provider-catalog';
import { useAppInfoStore } from '@/stores/appinfo';
import { useConfigStore } from '@/stores/config';
import { IndicatorType, RecordingEvents, RecordingState, useRecordingStore } from '@/stores/recording';
import { useUiStore, type SettingsTab } from '@/stores/ui';
import { I18nService } from './i18n';
import { ModelUtils } from './model-utils';
import { ToastService } from './toast-service';

export interface StartRecordingOptions {
  indicatorType?: IndicatorType;
  [key: string]: unknown;
}

/** The session configuration plus the mode the interface keeps with it. */
export type DictationConfig = SessionConfig & { indicatorType: IndicatorType };

export interface ProofreadCallbacks {
  onUpdate?: (delta: string, percent: number) => void;
  onComplete?: (text: string) => void;
  onError?: (error: Error) => void;
}

/** Proofreads a finished dictation's text; answers the corrected text. */
export type Proofreader = (text: string, settings: AiCorrectionSettings, callbacks: ProofreadCallbacks) => Promise<string>;

/** How long the indicator shows the outcome of a proofreading before it goes. */
const PROOFREAD_OUTCOME_MS = 500;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class RecordingService {
  static didListenEvents = false;
  /** Set by a cancel until the session's end has been seen, so that end finishes nothing. */
  static isCancelled = false;
  /**
   * The proofreading service. Loaded on a dictation's first proofreading: the language-model client
   * is large, and most dictations never need it.
   */
  static proofreader: Proofreader | null = async (text, settings, callbacks) => {
    const { AiCorrectionService } = await import('./ai/ai-correction-service');
    return AiCorrectionService.correctText(text, settings, callbacks);
  };
  private static unlisteners: UnlistenFn[] = [];
  /**
   * Set by the hotkey engine, which starts dictations through this service: handed in rather than
   * imported, so that the two modules never import each other (a cycle that concurrent lazy loads
   * of the page can deadlock on).
   */
  static resetHotkeyState: () => void = () => {};

  static async init(): Promise<void> {
    await RecordingService.setupEventListeners();
  }

  static async setupEventListeners(): Promise<void> {
    if (RecordingService.didListenEvents) return;
    const store = useRecordingStore();
    try {
      const installed = [
        await listen<SessionEvent>(SESSION_EVENT, (event) => void RecordingService.handleSessionEvent(event.payload)),
        await listen(RecordingEvents.stopRecording, () => {
          RecordingService.stopRecording().catch(() => {});
        }),
        await listen(RecordingEvents.cancelRecording, () => {
          RecordingService.cancelRecording().catch(() => {});
        }),
        await listen(RecordingEvents.requestSync, () => {
          store.emitStateChange();
          store.emitDurationChange();
        }),
      ];
      RecordingService.unlisteners.push(...installed);
      RecordingService.didListenEvents = true;
    } catch (error) {
      console.error('Failed to set up recording event listeners:', error);
      throw error;
    }
  }

  /** The settings as a session configuration; non-null `options` of the same keys win. */
  static getSessionConfig(options: StartRecordingOptions = {}): DictationConfig {
    const config = useConfigStore();
    const result: DictationConfig = {
      language: config.language,
      save_audio: config.save_audio,
      record_mic: config.record_mic,
      record_system: config.record_system,
      use_vad: config.use_vad,
      indicatorType: IndicatorType.ToggleToTalk,
      keywords: [...config.keywords],
      model_filename: config.model_filename,
      client_type: ModelUtils.getModelClientType(config.model_filename),
    };
    for (const key of Object.keys(result)) {
      const value = options[key];
      if (value !== null && value !== undefined) (result as Record<string, unknown>)[key] = value;
    }
    console.log('getSessionConfig => options', result);
    return result;
  }

  /** Loads the chosen model's engine ahead of the first dictation. */
  static async loadModel(options: StartRecordingOptions = {}): Promise<void> {
    const config = RecordingService.getSessionConfig(options);
    if (config.model_filename) await nativeLoadModel(config);
  }

  private static async showSettingsNotice(messageKey: string, tab: SettingsTab): Promise<void> {
    const ui = useUiStore();
    await ui.openMainWindow();
    ToastService.error(I18nService.t(messageKey), {
      action: { label: I18nService.t('common.openSettings'), onClick: () => void ui.openSettings(tab) },
    });
  }

  private static permissionNotice(messageKey: string, openPane: () => Promise<unknown>): void {
    ToastService.error(I18nService.t(messageKey), {
      action: {
        label: I18nService.t('common.openSettings'),
        onClick: () => void openPane().catch((error) => console.error('Failed to open privacy settings:', error)),
      },
    });
  }

  /**
   * Starts a dictation. A missing model, source or permission shows a notice and returns normally;
   * so does a start while the previous dictation is still being finished, which would otherwise
   * take over the item that dictation is still writing.
   */
  static async startRecording(options: StartRecordingOptions = {}): Promise<void> {
    const store = useRecordingStore();
    if (store.isRecording) return;
    if (store.recordingState === RecordingState.Stopping || store.recordingState === RecordingState.AICorrection) {
      console.warn('Previous dictation is still being finished, start refused');
      return;
    }
    try {
      const config = RecordingService.getSessionConfig(options);
      if (!config.model_filename) {
        await RecordingService.showSettingsNotice('components.modelListItem.modelNotFound', 'transcribe');
        return;
      }
      if (!config.record_mic && !config.record_system) {
        await RecordingService.showSettingsNotice('settings.record.noSourceSelected', 'record');
        return;
      }
      if (useAppInfoStore().isMac) {
        if (config.record_mic && !(await checkMicrophoneAccess())) {
          RecordingService.permissionNotice('settings.record.needMicPermission', openMicrophoneAccessSettings);
          await requestMicrophoneAccess();
          return;
        }
        if (config.record_system && !(await checkSystemAudioAccess())) {
          RecordingService.permissionNotice('settings.record.needSystemAudioPermission', openSystemAudioAccessSettings);
          await requestSystemAudioAccess();
          return;
        }
      }

      RecordingService.isCancelled = false;
      const item = store.newRecordingItem();
      const type = config.indicatorType;
      store.setCurrentIndicatorType(type);
      try {
        await windowShow('indicator', `type=${type}&subtitle=${useConfigStore().show_live_text ? 'true' : 'false'}`);
        await emit(RecordingEvents.indicatorTypeChanged, type);
      } catch (error) {
        // Nothing has reached the disk for this item yet: it simply goes.
        store.forgetRecordingItem(item.id);
        throw error;
      }
      await startSession(item.id, config);
      if (useConfigStore().play_sound_effects) {
        playSoundEffect('DictationStart').catch((error) => console.warn('Failed to play start sound effect:', error));
      }
    } catch (error) {
      console.error('Failed to start recording:', error);
      throw error;
    }
  }

  private static isProofreadingEnabled(mode: IndicatorType): boolean {
    const settings = useConfigStore().aiCorrection;
    if (mode === IndicatorType.PushToTalk) return settings?.enabledForPushTalk === true;
    if (mode === IndicatorType.ToggleToTalk) return settings?.enabledForToggleTalk === true;
    return false;
  }

  /**
   * Stops the session and answers how a failed stop failed. A session that did not end within the
   * stop's limit is not waited for any longer: the user is told, and its end, should it come later,
   * finishes nothing (the caller ends the dictation itself).
   */
  private static async endSession(): Promise<{ error: unknown } | null> {
    try {
      await stopSession();
      return null;
    } catch (error) {
      if (useRecordingStore().recordingState !== RecordingState.Idle) {
        RecordingService.isCancelled = true;
        ToastService.error(I18nService.t('settings.record.stopFailed'));
      }
      return { error };
    }
  }

  static async stopRecording(): Promise<void> {
    try {
      RecordingService.resetHotkeyState();
      const failed = await RecordingService.endSession();
      emit(RecordingEvents.indicatorTypeChanged, IndicatorType.None).catch((error) => console.error('Failed to emit indicator type:', error));
      if (failed) {
        // What was recognised stays in the history, untyped; the next dictation can start.
        await windowHide('indicator');
        await useRecordingStore().setState(RecordingState.Idle);
        throw failed.error;
      }
      // With proofreading on, the indicator stays up to show it; the end of the dictation hides it.
      if (!RecordingService.isProofreadingEnabled(useRecordingStore().currentIndicatorType)) await windowHide('indicator');
    } catch (error) {
      console.error('Failed to stop recording:', error);
      throw error;
    }
  }

  static async cancelRecording(): Promise<void> {
    try {
      RecordingService.resetHotkeyState();
      RecordingService.isCancelled = true;
      const failed = await RecordingService.endSession();
      emit(RecordingEvents.indicatorTypeChanged, IndicatorType.None).catch((error) => console.error('Failed to emit indicator type:', error));
      await windowHide('indicator');
      const store = useRecordingStore();
      await store.deleteCurrentRecordingItem();
      await store.setState(RecordingState.Idle);
      if (failed) throw failed.error;
    } catch (error) {
      console.error('Failed to cancel recording:', error);
      throw error;
    }
  }

  static async pauseRecording(): Promise<void> {
    try {
      await pauseSession();
    } catch (error) {
      console.error('Failed to pause recording:', error);
      throw error;
    }
  }

  static async resumeRecording(): Promise<void> {
    try {
      await resumeSession();
    } catch (error) {
      console.error('Failed to resume recording:', error);
      throw error;
    }
  }

  static async handleSessionEvent(event: SessionEvent): Promise<void> {
    const store = useRecordingStore();
    const state = store.recordingState;
    switch (event.type) {
      case 'inactive':
        await RecordingService.handleRecordingInactive();
        break;
      case 'running_active':
        void store.setState(RecordingState.Recording);
        break;
      case 'running_paused':
        if (state === RecordingState.Recording) void store.setState(RecordingState.RecordingPaused);
        break;
      case 'stopping':
        if (state === RecordingState.Recording || state === RecordingState.RecordingPaused) void store.setState(RecordingState.Stopping);
        break;
      case 'recognition_result':
        store.updateCurrentRecordingItemSegments(event.words ?? []);
        break;
      case 'audio_amplitude':
        store.setAudioAmplitude(event);
        break;
      case 'engine_loading':
        void store.setState(RecordingState.EngineLoading);
        break;
      case 'engine_ready':
        void store.setState(RecordingState.EngineReady);
        break;
      case 'engine_error':
        void store.setState(RecordingState.EngineError);
        break;
      default:
        console.log('Unhandled session event:', event);
    }
  }

  /** The end of a dictation: stop sound, proofreading when on for the mode, history, indicator, typing. */
  static async handleRecordingInactive(): Promise<void> {
    if (RecordingService.isCancelled) {
      console.log('Recording was cancelled, skipping post-processing');
      RecordingService.isCancelled = false;
      return;
    }
    const store = useRecordingStore();
    const config = useConfigStore();
    try {
      if (config.play_sound_effects) {
        playSoundEffect('DictationStop').catch((error) => console.warn('Failed to play stop sound effect:', error));
      }
      // The proofread text belongs to this dictation's item, whatever is current when it arrives.
      const item = store.currentRecordingItem;
      const text = store.formatRecordingResult();
      const mode = store.currentIndicatorType;
      const enabled = RecordingService.isProofreadingEnabled(mode);
      console.log(`AI Correction check: mode=${mode}, enabled=${enabled}, hasText=${text !== ''}`);
      let textToType = text;
      if (enabled && text !== '') {
        void store.setState(RecordingState.AICorrection);
        store.setAICorrectionProgress({ progress: 0, status: 'correcting' });
        try {
          const proofread = RecordingService.proofreader;
          if (!proofread) throw new Error('Proofreading is not available');
          const corrected = await proofread(text, config.aiCorrection, {
            onUpdate: (_delta, percent) => store.setAICorrectionProgress({ progress: percent, status: 'correcting' }),
            onComplete: (full) => {
              store.updateCurrentRecordingItemAiContent(full, item);
              store.setAICorrectionProgress({ progress: 100, status: 'completed' });
            },
            onError: (error) => store.setAICorrectionProgress({ progress: 0, status: 'error', errorMessage: error.message }),
          });
          if (corrected) store.updateCurrentRecordingItemAiContent(corrected, item);
          textToType = corrected ?? '';
        } catch (error) {
          console.error('AI correction failed:', error);
          store.setAICorrectionProgress({ progress: 0, status: 'error', errorMessage: errorMessage(error) });
          textToType = text;
        }
        await sleep(PROOFREAD_OUTCOME_MS);
      }
      store.setAICorrectionProgress(null);
      void store.setState(RecordingState.Idle);
      await windowHide('indicator');
      if (textToType !== '' && config.auto_inject_text) await RecordingService.injectText(textToType);
    } catch (error) {
      console.error('Failed to finish the dictation:', error);
    }
  }

  /** Types `text` where the keyboard focus is; failures are logged only. */
  static async injectText(text: string): Promise<void> {
    if (!text || text.trim() === '') {
      console.log('No text to inject');
      return;
    }
    // What the user dictated stays out of the log: the page has no trace level, so only its length.
    console.debug('Injecting text:', `${[...text].length} characters`);
    try {
      await typeText(text);
      console.log('Text injected successfully');
    } catch (error) {
      console.error('Failed to inject text:', error);
    }
  }
}
