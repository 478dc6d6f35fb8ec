import { describe, expect, it } from 'vitest';
import { KeyboardUtils, macKeyMap } from './keyboard-utils';

describe('key names', () => {
  it('macOS codes: 81 named keys; codes outside the table have no name', () => {
    expect(Object.keys(macKeyMap)).toHaveLength(81);
    expect([63, 54, 55, 0, 29, 50, 111, 125].map((c) => KeyboardUtils.mapRawToName(c, true))).toEqual([
      'Fn', 'RightCmd', 'LeftCmd', 'A', '0', '`', 'F12', 'ArrowDown',
    ]);
    expect([10, 57, 83, 200].map((c) => KeyboardUtils.mapRawToName(c, true))).toEqual([undefined, undefined, undefined, undefined]);
  });

  it('Windows codes: letters and digits by character, F keys by offset, the rest by table', () => {
    expect([65, 90, 48, 57, 112, 123, 160, 165, 91, 192, 220].map((c) => KeyboardUtils.mapRawToName(c, false))).toEqual([
      'A', 'Z', '0', '9', 'F1', 'F12', 'LeftShift', 'RightAlt', 'LeftWindows', '`', '\\',
    ]);
    expect(KeyboardUtils.mapRawToName(63, false)).toBeUndefined();
  });

  it.each([
    ['AltLeft', 'LeftOption', 'LeftAlt'],
    ['MetaRight', 'RightCmd', 'RightWindows'],
    ['ControlLeft', 'LeftCtrl', 'LeftCtrl'],
    ['ShiftRight', 'RightShift', 'RightShift'],
    ['KeyK', 'K', 'K'],
    ['Digit7', '7', '7'],
    ['Numpad3', '3', '3'],
    ['Backquote', '`', '`'],
    ['BracketRight', ']', ']'],
    ['F11', 'F11', 'F11'],
    ['ArrowUp', 'ArrowUp', 'ArrowUp'],
    ['PageDown', 'PageDown', 'PageDown'],
    ['Space', 'Space', 'Space'],
    ['IntlBackslash', 'IntlBackslash', 'IntlBackslash'],
    ['constructor', 'constructor', 'constructor'],
  ])('web code %s is %s on macOS and %s elsewhere', (code, mac, other) => {
    expect(KeyboardUtils.mapCodeToName(code, true)).toBe(mac);
    expect(KeyboardUtils.mapCodeToName(code, false)).toBe(other);
  });

  it('display texts', () => {
    expect(['LeftCmd', 'RightWindows', 'Fn', 'Space', 'K', 'toString'].map(KeyboardUtils.getDisplaySymbol)).toEqual([
      'Left Cmd', 'Right Win', 'Fn', 'Space', 'K', 'toString',
    ]);
  });
});

describe('recording a combination', () => {
  type Step = [type: 'down' | 'up' | 'repeat', code: string];
  it.each<{ name: string; steps: Step[]; recorded: string[]; held: string[] }>([
    {
      name: 'Left Cmd and Space, both released',
      steps: [['down', 'MetaLeft'], ['down', 'Space'], ['up', 'Space'], ['up', 'MetaLeft']],
      recorded: ['LeftCmd', 'Space'],
      held: [],
    },
    {
      name: 'a press after every key was released begins a new combination',
      steps: [['down', 'MetaLeft'], ['down', 'Space'], ['up', 'Space'], ['up', 'MetaLeft'], ['down', 'KeyK']],
      recorded: ['K'],
      held: ['K'],
    },
    {
      name: 'a press while one key is still held adds to the combination',
      steps: [['down', 'ControlLeft'], ['down', 'KeyA'], ['up', 'KeyA'], ['down', 'KeyB']],
      recorded: ['LeftCtrl', 'A', 'B'],
      held: ['LeftCtrl', 'B'],
    },
    {
      name: 'four keys held keep the first three',
      steps: [['down', 'ControlLeft'], ['down', 'AltLeft'], ['down', 'ShiftLeft'], ['down', 'KeyJ']],
      recorded: ['LeftCtrl', 'LeftOption', 'LeftShift'],
      held: ['LeftCtrl', 'LeftOption', 'LeftShift', 'J'],
    },
    {
      name: 'auto-repeat adds a key once',
      steps: [['down', 'F5'], ['repeat', 'F5'], ['repeat', 'F5']],
      recorded: ['F5'],
      held: ['F5'],
    },
  ])('$name', ({ steps, recorded, held }) => {
    const heldSet = new Set<string>();
    const recordedSet = new Set<string>();
    let prevented = 0;
    for (const [type, code] of steps) {
      const event = { code, repeat: type === 'repeat', preventDefault: () => prevented++ };
      if (type === 'up') KeyboardUtils.handleKeyUp(event, heldSet, true);
      else KeyboardUtils.handleKeyDown(event, heldSet, recordedSet, true);
    }
    expect([...recordedSet]).toEqual(recorded);
    expect([...heldSet]).toEqual(held);
    expect(prevented).toBe(steps.length);
  });

  it.each([
    [[], false],
    [['A', 'B'], false],
    [['Fn'], true],
    [['RightCmd'], true],
    [['F5'], true],
    [['ArrowLeft'], true],
    [['LeftCtrl', 'Space'], true],
    [['LeftCtrl', 'LeftShift', 'A', 'B'], false],
  ])('%j is valid: %s', (keys, valid) => {
    expect(KeyboardUtils.isValidShortcut(keys)).toBe(valid);
  });
});
