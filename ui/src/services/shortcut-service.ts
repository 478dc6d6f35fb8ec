// The hotkey engine. The start-up calls `init` when accessibility is granted, `stop` when it is
// withdrawn and `destroy` when the root view goes; the engine itself comes with dictation.
export class ShortcutService {
  private static initialized = false;

  static async init(): Promise<boolean> {
    ShortcutService.initialized = true;
    return true;
  }

  static getInitialized(): boolean {
    return ShortcutService.initialized;
  }

  static async stop(): Promise<void> {
    ShortcutService.initialized = false;
  }

  static destroy(): void {
    ShortcutService.initialized = false;
  }
}
