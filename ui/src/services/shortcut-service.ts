// The hotkey engine: turns the native key hook's events into starts and stops of dictation, for
// push-to-talk (dictate while held) and hands-free mode (one press starts, the next stops). It runs
// in the main window only. The moves it starts are not awaited by the key handling, so key events
// keep arriving while a start loads the engine or a stop waits for the session; the remembered
// operations serialise the moves and the pending flags carry a release or press that came meanwhile.
import { listen, type UnlistenFn } from '@tauri-apps/api/event';
import { KEY_EVENT, startListen, stopListen, type KeyEventPayload } from '@/bindings/keyhook';
import { useAppInfoStore } from '@/stores/appinfo';
import { useConfigStore, type ShortcutConfig } from '@/stores/config';
import { usePermissionStore } from '@/stores/permission';
import { KeyboardUtils } from './keyboard-utils';
import { RecordingService } from './recording-service';

const log = (text: string, ...args: unknown[]) => console.log(`⌨️ ${text}`, ...args);
const logError = (text: string, ...args: unknown[]) => console.error(`⌨️ ${text}`, ...args);

const copyConfig = (config: ShortcutConfig): ShortcutConfig => ({ keys: [...config.keys], block: config.block });

export class ShortcutService {
  static isInitialized = false;
  static isMac = false;
  static isPaused = false;
  static pressedKeys = new Set<string>();
  static isPushTalkActive = false;
  static pushTalkStartingPromise: Promise<void> | null = null;
  static pushTalkStoppingPromise: Promise<void> | null = null;
  static pushTalkPendingStop = false;
  static pushTalkPendingStart = false;
  static isToggleTalkActive = false;
  static toggleTalkLastMatch = false;
  static toggleTalkOperationPromise: Promise<void> | null = null;
  static pushTalkConfig: ShortcutConfig = { keys: [], block: true };
  static toggleTalkConfig: ShortcutConfig = { keys: [], block: true };
  static unlistenKeyhook: UnlistenFn | null = null;

  /** Starts listening to the key hook; true when the engine runs afterwards. Never throws. */
  static async init(force = false): Promise<boolean> {
    if (ShortcutService.isInitialized && !force) return true;
    try {
      ShortcutService.isMac = useAppInfoStore().isMac;
      if (!ShortcutService.checkPermission()) {
        log('Shortcut service skipped: no accessibility permission');
        return false;
      }
      const shortcuts = useConfigStore().shortcuts;
      if (shortcuts?.pushTalk) ShortcutService.pushTalkConfig = copyConfig(shortcuts.pushTalk);
      if (shortcuts?.toggleTalk) ShortcutService.toggleTalkConfig = copyConfig(shortcuts.toggleTalk);
      await startListen();
      if (!ShortcutService.unlistenKeyhook) {
        ShortcutService.unlistenKeyhook = await listen<KeyEventPayload>(KEY_EVENT, (event) => ShortcutService.handleKeyEvent(event.payload));
      }
      ShortcutService.isInitialized = true;
      log('Shortcut service initialized', ShortcutService.getShortcuts());
      return true;
    } catch (error) {
      logError('Failed to initialize shortcut service:', error);
      return false;
    }
  }

  static getInitialized(): boolean {
    return ShortcutService.isInitialized;
  }

  static checkPermission(): boolean {
    return usePermissionStore().hasAccessibilityPermission;
  }

  static handleKeyEvent(payload: KeyEventPayload): void {
    if (ShortcutService.isPaused) return;
    let name = KeyboardUtils.mapRawToName(payload.rawCode, ShortcutService.isMac);
    if (!name) {
      const keycode = payload.keycode;
      if (!keycode || keycode === 'Other' || keycode === 'Unknown') return;
      name = keycode;
    }
    if (payload.eventType === 'down') ShortcutService.pressedKeys.add(name);
    else if (payload.eventType === 'up') ShortcutService.pressedKeys.delete(name);
    ShortcutService.checkTriggers();
  }

  static checkTriggers(): void {
    const pressed = ShortcutService.pressedKeys;
    const pushKeys = ShortcutService.pushTalkConfig.keys;
    if (pushKeys.length > 0) {
      const all = pushKeys.every((key) => pressed.has(key));
      const any = pushKeys.some((key) => pressed.has(key));
      if (ShortcutService.isPushTalkActive) {
        if (!any) void ShortcutService.stopPressToTalk();
      } else if (all) {
        void ShortcutService.startPressToTalk();
      }
    }
    const toggleKeys = ShortcutService.toggleTalkConfig.keys;
    if (toggleKeys.length > 0) {
      const all = toggleKeys.every((key) => pressed.has(key));
      if (all && !ShortcutService.toggleTalkLastMatch) void ShortcutService.toggleTalk();
      ShortcutService.toggleTalkLastMatch = all;
    }
  }

  static isPressTalkKeysPressed(): boolean {
    const keys = ShortcutService.pushTalkConfig.keys;
    return keys.length > 0 && keys.every((key) => ShortcutService.pressedKeys.has(key));
  }

  static async startPressToTalk(): Promise<void> {
    if (ShortcutService.isPushTalkActive) return;
    if (ShortcutService.pushTalkStartingPromise) {
      log('PressTalk: Already starting, ignore');
      return;
    }
    if (ShortcutService.pushTalkStoppingPromise) {
      ShortcutService.pushTalkPendingStart = true;
      log('PressTalk: Stopping in progress, set pending start');
      return;
    }
    ShortcutService.isPushTalkActive = true;
    ShortcutService.pushTalkPendingStop = false;
    ShortcutService.pushTalkPendingStart = false;
    log('PressTalk: Start');
    const start = RecordingService.startRecording({ indicatorType: 'push-to-talk' }).then(
      () => log('PressTalk: Started successfully'),
      (error) => {
        logError('PressTalk: Start failed', error);
        ShortcutService.isPushTalkActive = false;
        ShortcutService.pushTalkPendingStop = false;
      },
    );
    ShortcutService.pushTalkStartingPromise = start;
    await start;
    ShortcutService.pushTalkStartingPromise = null;
    if (ShortcutService.pushTalkPendingStop || !ShortcutService.isPressTalkKeysPressed()) {
      log('PressTalk: Pending stop or keys released, stopping now');
      ShortcutService.pushTalkPendingStop = false;
      await ShortcutService.doStopPressToTalk();
    }
  }

  static async stopPressToTalk(): Promise<void> {
    if (ShortcutService.pushTalkStartingPromise) {
      ShortcutService.pushTalkPendingStop = true;
      log('PressTalk: Starting in progress, set pending stop');
      return;
    }
    if (ShortcutService.pushTalkStoppingPromise) {
      log('PressTalk: Already stopping, ignore');
      return;
    }
    await ShortcutService.doStopPressToTalk();
  }

  static async doStopPressToTalk(): Promise<void> {
    if (!ShortcutService.isPushTalkActive) return;
    if (ShortcutService.pushTalkStoppingPromise) {
      log('PressTalk: Already stopping, ignore');
      return;
    }
    ShortcutService.isPushTalkActive = false;
    ShortcutService.pushTalkPendingStart = false;
    log('PressTalk: Stop');
    const stop = RecordingService.stopRecording().then(
      () => log('PressTalk: Stopped successfully'),
      (error) => logError('PressTalk: Stop failed', error),
    );
    ShortcutService.pushTalkStoppingPromise = stop;
    await stop;
    ShortcutService.pushTalkStoppingPromise = null;
    if (ShortcutService.pushTalkPendingStart && ShortcutService.isPressTalkKeysPressed()) {
      log('PressTalk: Pending start and keys still pressed, starting now');
      ShortcutService.pushTalkPendingStart = false;
      await ShortcutService.startPressToTalk();
    } else {
      ShortcutService.pushTalkPendingStart = false;
    }
  }

  static async toggleTalk(): Promise<void> {
    if (ShortcutService.toggleTalkOperationPromise) {
      log('ToggleTalk: Operation in progress, ignore');
      return;
    }
    const operation = (async () => {
      if (ShortcutService.isToggleTalkActive) {
        ShortcutService.isToggleTalkActive = false;
        log('ToggleTalk: Stop');
        await RecordingService.stopRecording();
      } else {
        ShortcutService.isToggleTalkActive = true;
        log('ToggleTalk: Start');
        await RecordingService.startRecording({ indicatorType: 'toggle-to-talk' });
      }
    })().catch((error) => {
      logError('ToggleTalk: Operation failed', error);
      ShortcutService.isToggleTalkActive = false;
    });
    ShortcutService.toggleTalkOperationPromise = operation;
    await operation;
    ShortcutService.toggleTalkOperationPromise = null;
  }

  static async updatePressTalkKeys(keys: string[], block = true): Promise<void> {
    log('Updating PressTalk keys:', keys);
    ShortcutService.pushTalkConfig = { keys: [...keys], block };
    useConfigStore().shortcuts.pushTalk = { keys: [...keys], block };
  }

  static async updateToggleTalkKeys(keys: string[], block = true): Promise<void> {
    log('Updating ToggleTalk keys:', keys);
    ShortcutService.toggleTalkConfig = { keys: [...keys], block };
    useConfigStore().shortcuts.toggleTalk = { keys: [...keys], block };
  }

  /** While the hotkey editor records, key events are ignored; pausing ends a push-to-talk dictation. */
  static setPaused(paused: boolean): void {
    ShortcutService.isPaused = paused;
    if (!paused) return;
    ShortcutService.pressedKeys.clear();
    if (ShortcutService.isPushTalkActive) void ShortcutService.stopPressToTalk();
  }

  static getShortcuts(): { pressTalk: string[]; toggleTalk: string[] } {
    return { pressTalk: [...ShortcutService.pushTalkConfig.keys], toggleTalk: [...ShortcutService.toggleTalkConfig.keys] };
  }

  /** Every stop and cancel, whoever asked for it, leaves the next press free to start a new dictation. */
  static resetRecordingState(): void {
    log('ShortcutService: Resetting recording state');
    ShortcutService.isPushTalkActive = false;
    ShortcutService.isToggleTalkActive = false;
    ShortcutService.pushTalkPendingStop = false;
    ShortcutService.pushTalkPendingStart = false;
  }

  /** Never throws; a failing stop_listen leaves the engine marked as running with its subscription ended. */
  static async stop(): Promise<void> {
    if (!ShortcutService.isInitialized) return;
    ShortcutService.unlistenKeyhook?.();
    ShortcutService.unlistenKeyhook = null;
    try {
      await stopListen();
    } catch (error) {
      logError('Failed to stop shortcut service:', error);
      return;
    }
    ShortcutService.pressedKeys.clear();
    ShortcutService.isPushTalkActive = false;
    ShortcutService.isToggleTalkActive = false;
    ShortcutService.isInitialized = false;
    log('Shortcut service stopped');
  }

  static destroy(): void {
    ShortcutService.unlistenKeyhook?.();
    ShortcutService.unlistenKeyhook = null;
    stopListen().catch((error) => logError('Failed to stop key hook:', error));
    ShortcutService.isInitialized = false;
  }
}

// Every stop and cancel, whoever asks for it, frees the hotkey triggers for the next press.
RecordingService.resetHotkeyState = () => ShortcutService.resetRecordingState();
