// The main window and the Dock icon through the `windows` plugin. Nothing here raises: failures are
// written to the console.
import * as windows from '@/bindings/windows';
import { useConfigStore } from '@/stores/config';

async function attempt<T>(what: string, call: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await call();
  } catch (error) {
    console.error(`Failed to ${what}:`, error);
    return fallback;
  }
}

export class WindowService {
  /** Applies the stored Dock visibility (not awaited). */
  static async init(): Promise<void> {
    void WindowService.setDockVisibility(useConfigStore().show_in_dock);
  }

  static async showMainWindow(): Promise<void> {
    await attempt('show main window', () => windows.windowShow('main', null), null);
  }

  static isMaximized(): Promise<boolean> {
    return attempt('query maximized state', () => windows.windowIsMaximized('main'), false);
  }

  static async maximize(): Promise<void> {
    await attempt('maximize window', () => windows.windowMaximize('main'), null);
  }

  static async unmaximize(): Promise<void> {
    await attempt('unmaximize window', () => windows.windowUnmaximize('main'), null);
  }

  static async minimize(): Promise<void> {
    await attempt('minimize window', () => windows.windowMinimize('main'), null);
  }

  static async close(): Promise<void> {
    await attempt('close window', () => windows.windowClose('main'), null);
  }

  static async setDockVisibility(visible: boolean): Promise<void> {
    await attempt('set dock visibility', () => windows.windowSetDockVisibility('main', visible), null);
  }
}
