// Key names: the one vocabulary shared by the hotkey engine (codes from the native key hook), the
// hotkey editor (codes from the web view's own key events) and the hotkey tips. A hotkey is a list
// of one to three of these names.

/** macOS virtual key code → key name; every other code has no name. */
export const macKeyMap: Readonly<Record<number, string>> = Object.freeze({
  0: 'A', 1: 'S', 2: 'D', 3: 'F', 4: 'H', 5: 'G', 6: 'Z', 7: 'X', 8: 'C', 9: 'V', 11: 'B', 12: 'Q', 13: 'W',
  14: 'E', 15: 'R', 16: 'Y', 17: 'T', 31: 'O', 32: 'U', 34: 'I', 35: 'P', 37: 'L', 38: 'J', 40: 'K', 45: 'N', 46: 'M',
  18: '1', 19: '2', 20: '3', 21: '4', 23: '5', 22: '6', 26: '7', 28: '8', 25: '9', 29: '0',
  36: 'Enter', 48: 'Tab', 49: 'Space', 51: 'Backspace', 53: 'Escape',
  123: 'ArrowLeft', 124: 'ArrowRight', 125: 'ArrowDown', 126: 'ArrowUp',
  115: 'Home', 119: 'End', 116: 'PageUp', 121: 'PageDown',
  50: '`', 27: '-', 24: '=', 33: '[', 30: ']', 42: '\\', 41: ';', 39: "'", 43: ',', 47: '.', 44: '/',
  56: 'LeftShift', 60: 'RightShift', 59: 'LeftCtrl', 62: 'RightCtrl', 58: 'LeftOption', 61: 'RightOption',
  55: 'LeftCmd', 54: 'RightCmd', 63: 'Fn',
  122: 'F1', 120: 'F2', 99: 'F3', 118: 'F4', 96: 'F5', 97: 'F6', 98: 'F7', 100: 'F8', 101: 'F9', 109: 'F10',
  103: 'F11', 111: 'F12',
});

/** Windows virtual-key code → key name, beside letters, digits and F1 to F12, which follow from the code. */
export const winKeyMap: Readonly<Record<number, string>> = Object.freeze({
  8: 'Backspace', 9: 'Tab', 13: 'Enter', 27: 'Escape', 32: 'Space',
  37: 'ArrowLeft', 38: 'ArrowUp', 39: 'ArrowRight', 40: 'ArrowDown', 33: 'PageUp', 34: 'PageDown', 35: 'End', 36: 'Home',
  186: ';', 187: '=', 188: ',', 189: '-', 190: '.', 191: '/', 192: '`', 219: '[', 220: '\\', 221: ']', 222: "'",
  160: 'LeftShift', 161: 'RightShift', 162: 'LeftCtrl', 163: 'RightCtrl', 164: 'LeftAlt', 165: 'RightAlt',
  91: 'LeftWindows', 92: 'RightWindows',
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [112 + i, `F${i + 1}`])),
});

/** Display texts; a name without an entry is shown as itself. */
export const symbolMap: Readonly<Record<string, string>> = Object.freeze({
  LeftCmd: 'Left Cmd', RightCmd: 'Right Cmd', LeftOption: 'Left Option', RightOption: 'Right Option',
  LeftCtrl: 'Left Ctrl', RightCtrl: 'Right Ctrl', LeftShift: 'Left Shift', RightShift: 'Right Shift', Fn: 'Fn',
  LeftWindows: 'Left Win', RightWindows: 'Right Win', LeftAlt: 'Left Alt', RightAlt: 'Right Alt',
  ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', Enter: 'Enter',
  Backspace: 'Backspace', Escape: 'Escape', Tab: 'Tab', Space: 'Space', PageUp: 'PageUp', PageDown: 'PageDown',
  Home: 'Home', End: 'End',
});

/** A hotkey needs at least one of these; ordinary keys alone would fire while typing. */
const ACCEPTED_KEYS: ReadonlySet<string> = new Set([
  'LeftOption', 'RightOption', 'LeftAlt', 'RightAlt', 'LeftCmd', 'RightCmd', 'LeftWindows', 'RightWindows',
  'LeftCtrl', 'RightCtrl', 'LeftShift', 'RightShift', 'Fn', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`), 'PageUp', 'PageDown', 'Home', 'End',
]);

const PUNCTUATION_CODES: Readonly<Record<string, string>> = {
  Backquote: '`', Backslash: '\\', Comma: ',', Period: '.', Slash: '/', Semicolon: ';', Quote: "'",
  BracketLeft: '[', BracketRight: ']', Minus: '-', Equal: '=',
};

/** The key events the editor reads (a web KeyboardEvent fits). */
export interface EditorKeyEvent {
  code: string;
  repeat?: boolean;
  preventDefault?: () => void;
}

export const MAX_SHORTCUT_KEYS = 3;

/** The two dictation hotkeys (the ids of the settings store's shortcut items). */
export const ShortcutType = { PushToTalk: 'push-to-talk', ToggleToTalk: 'toggle-to-talk' } as const;
export type ShortcutType = (typeof ShortcutType)[keyof typeof ShortcutType];

export class KeyboardUtils {
  /** The name of a native key code: macOS virtual key codes on macOS, Windows virtual-key codes elsewhere. */
  static mapRawToName(rawCode: number, isMac: boolean): string | undefined {
    if (isMac) return macKeyMap[rawCode];
    if ((rawCode >= 65 && rawCode <= 90) || (rawCode >= 48 && rawCode <= 57)) return String.fromCharCode(rawCode);
    if (rawCode >= 112 && rawCode <= 123) return `F${rawCode - 111}`;
    return winKeyMap[rawCode];
  }

  static getDisplaySymbol(name: string): string {
    return Object.hasOwn(symbolMap, name) ? symbolMap[name] : name;
  }

  static setToArray<T>(set: Set<T>): T[] {
    return [...set];
  }

  /** The name of a web key event's `code`; it matches what `mapRawToName` gives for the same key. */
  static mapCodeToName(code: string, isMac: boolean): string {
    switch (code) {
      case 'AltLeft':
        return isMac ? 'LeftOption' : 'LeftAlt';
      case 'AltRight':
        return isMac ? 'RightOption' : 'RightAlt';
      case 'MetaLeft':
        return isMac ? 'LeftCmd' : 'LeftWindows';
      case 'MetaRight':
        return isMac ? 'RightCmd' : 'RightWindows';
      case 'ControlLeft':
        return 'LeftCtrl';
      case 'ControlRight':
        return 'RightCtrl';
      case 'ShiftLeft':
        return 'LeftShift';
      case 'ShiftRight':
        return 'RightShift';
    }
    if (Object.hasOwn(PUNCTUATION_CODES, code)) return PUNCTUATION_CODES[code];
    if (code.startsWith('Key')) return code.slice(3);
    if (code.startsWith('Digit')) return code.slice(5);
    if (code.startsWith('Numpad')) return code.slice(6);
    return code;
  }

  /** Adds `name` to a combination being recorded; a press after every key was released starts a new one. */
  static pressName(name: string, held: Set<string>, recorded: Set<string>, max = MAX_SHORTCUT_KEYS): void {
    if (held.size === 0) recorded.clear();
    held.add(name);
    recorded.add(name);
    if (recorded.size > max) {
      const first = [...recorded].slice(0, max);
      recorded.clear();
      for (const key of first) recorded.add(key);
    }
  }

  static handleKeyDown(event: EditorKeyEvent, held: Set<string>, recorded: Set<string>, isMac: boolean, max = MAX_SHORTCUT_KEYS): void {
    event.preventDefault?.();
    if (event.repeat) return;
    KeyboardUtils.pressName(KeyboardUtils.mapCodeToName(event.code, isMac), held, recorded, max);
  }

  /** Releasing keys keeps the recorded combination on display. */
  static handleKeyUp(event: EditorKeyEvent, held: Set<string>, isMac: boolean): void {
    event.preventDefault?.();
    held.delete(KeyboardUtils.mapCodeToName(event.code, isMac));
  }

  static isValidShortcut(keys: string[]): boolean {
    console.log('isValidShortcut', keys);
    if (keys.length === 0 || keys.length > MAX_SHORTCUT_KEYS) return false;
    return keys.some((key) => ACCEPTED_KEYS.has(key));
  }
}
