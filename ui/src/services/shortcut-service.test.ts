import { describe, expect, it, vi } from 'vitest';
import { bootSettings, CONFIG_FILE, settle, writtenJson } from '../../testing/vitest/fixtures';
import { deferred, type Deferred } from '../../testing/vitest/deferred';
import { useFakeHost } from '../../testing/vitest/page-host';

const KEY_EVENT = 'plugin:keyhook:key-event-payload';

/** macOS virtual key codes and the key hook's names of the keys these tests press. */
const MAC_KEYS: Record<string, [number, string]> = {
  Fn: [63, 'Fn'],
  RightCmd: [54, 'Right Cmd'],
  LeftCmd: [55, 'Left Cmd'],
  LeftCtrl: [59, 'Left Ctrl'],
  A: [0, 'Other'],
  Keypad1: [83, 'Other'],
  CapsLock: [57, 'Other'],
};

interface Move {
  kind: 'start' | 'stop';
  type?: string;
  done: Deferred;
}

/**
 * The engine running in a fresh main window, with the dictation controller's start and stop
 * replaced by promises the test settles; like the real controller, a stop resets the engine's flags.
 */
async function bootEngine(options: { platform?: string; push?: string[]; toggle?: string[] } = {}) {
  const host = useFakeHost({ appInfo: { platform: options.platform ?? 'macos' } });
  host.answer('plugin:keyhook|start_listen', null).answer('plugin:keyhook|stop_listen', null);
  const { config } = await bootSettings();
  if (options.push) config.shortcuts.pushTalk.keys = options.push;
  if (options.toggle) config.shortcuts.toggleTalk.keys = options.toggle;
  const { ShortcutService } = await import('@/services/shortcut-service');
  const { RecordingService } = await import('@/services/recording-service');
  const { usePermissionStore } = await import('@/stores/permission');
  usePermissionStore().accessibility = true;

  const moves: Move[] = [];
  vi.spyOn(RecordingService, 'startRecording').mockImplementation((opts) => {
    const done = deferred();
    moves.push({ kind: 'start', type: opts?.indicatorType, done });
    return done.promise;
  });
  vi.spyOn(RecordingService, 'stopRecording').mockImplementation(() => {
    ShortcutService.resetRecordingState();
    const done = deferred();
    moves.push({ kind: 'stop', done });
    return done.promise;
  });
  expect(await ShortcutService.init()).toBe(true);

  const send = async (eventType: string, rawCode: number, keycode: string) => {
    await host.emit(KEY_EVENT, { keycode, rawCode, eventType });
    await settle();
  };
  const press = (key: string) => send('down', ...MAC_KEYS[key]);
  const release = (key: string) => send('up', ...MAC_KEYS[key]);
  const finish = async (index: number, error?: Error) => {
    if (error) moves[index].done.reject(error);
    else moves[index].done.resolve();
    await settle();
  };
  const summary = () => moves.map((m) => (m.type ? `${m.kind} ${m.type}` : m.kind));
  return { host, config, ShortcutService, moves, send, press, release, finish, summary };
}

describe('hotkey engine: push-to-talk', () => {
  it('Fn down starts a push-to-talk dictation, Fn up stops it', async () => {
    const e = await bootEngine();
    await e.press('Fn');
    expect(e.summary()).toEqual(['start push-to-talk']);
    await e.finish(0);
    await e.press('Fn'); // repeated downs of a held key change nothing
    await e.release('Fn');
    expect(e.summary()).toEqual(['start push-to-talk', 'stop']);
  });

  it('a combination starts only when complete and stops only when every key is up', async () => {
    const e = await bootEngine({ push: ['LeftCtrl', 'LeftCmd'], toggle: [] });
    await e.press('LeftCtrl');
    expect(e.summary()).toEqual([]);
    await e.press('A'); // other keys held at the same time do not matter
    await e.press('LeftCmd');
    await e.finish(0);
    await e.release('LeftCmd');
    expect(e.summary()).toEqual(['start push-to-talk']);
    await e.release('LeftCtrl');
    expect(e.summary()).toEqual(['start push-to-talk', 'stop']);
  });

  it('keys released while the start runs stop the dictation once the start has completed', async () => {
    const e = await bootEngine();
    await e.press('Fn');
    await e.release('Fn');
    await e.press('Fn'); // a press during the start is not a second start
    await e.release('Fn');
    expect(e.summary()).toEqual(['start push-to-talk']);
    await e.finish(0);
    expect(e.summary()).toEqual(['start push-to-talk', 'stop']);
  });

  it.each([
    { name: 'keys still down when the stop ends: a new dictation starts', releaseAgain: false, want: ['start push-to-talk', 'stop', 'start push-to-talk'] },
    { name: 'keys released again before the stop ends: nothing more', releaseAgain: true, want: ['start push-to-talk', 'stop'] },
  ])('press during a stop, $name', async ({ releaseAgain, want }) => {
    const e = await bootEngine();
    await e.press('Fn');
    await e.finish(0);
    await e.release('Fn');
    await e.press('Fn');
    if (releaseAgain) await e.release('Fn');
    expect(e.summary()).toEqual(['start push-to-talk', 'stop']);
    await e.finish(1);
    expect(e.summary()).toEqual(want);
  });

  it('a failed start leaves push-to-talk idle and the next press tries again', async () => {
    const e = await bootEngine();
    await e.press('Fn');
    await e.finish(0, new Error('start session failed'));
    await e.release('Fn');
    expect(e.summary()).toEqual(['start push-to-talk']);
    await e.press('Fn');
    expect(e.summary()).toEqual(['start push-to-talk', 'start push-to-talk']);
  });

  it('pausing during a dictation stops it; key events are ignored until resumed', async () => {
    const e = await bootEngine();
    await e.press('Fn');
    await e.finish(0);
    e.ShortcutService.setPaused(true);
    await settle();
    expect(e.summary()).toEqual(['start push-to-talk', 'stop']);
    await e.finish(1);
    await e.press('Fn');
    await e.press('RightCmd');
    expect(e.ShortcutService.pressedKeys.size).toBe(0);
    e.ShortcutService.setPaused(false);
    await e.press('Fn');
    expect(e.summary()).toEqual(['start push-to-talk', 'stop', 'start push-to-talk']);
  });
});

describe('hotkey engine: hands-free', () => {
  it('the rising edge toggles; holding and releasing do nothing; a press during the start is dropped', async () => {
    const e = await bootEngine();
    await e.press('RightCmd');
    await e.press('RightCmd');
    await e.release('RightCmd');
    expect(e.summary()).toEqual(['start toggle-to-talk']);
    await e.press('RightCmd'); // start still running: dropped, not queued
    await e.release('RightCmd');
    await e.finish(0);
    expect(e.summary()).toEqual(['start toggle-to-talk']);
    await e.press('RightCmd');
    expect(e.summary()).toEqual(['start toggle-to-talk', 'stop']);
  });

  it('a start the controller refused counts as started: press two only stops, press three starts again', async () => {
    const e = await bootEngine();
    for (let i = 0; i < 3; i++) {
      await e.press('RightCmd');
      await e.finish(i);
      await e.release('RightCmd');
    }
    expect(e.summary()).toEqual(['start toggle-to-talk', 'stop', 'start toggle-to-talk']);
  });
});

describe('hotkey engine: keys', () => {
  it.each([
    { name: 'a code without a name (keypad key)', key: 'Keypad1', type: 'down' },
    { name: 'a flags change (Caps Lock)', key: 'CapsLock', type: 'flags_changed' },
  ])('$name never enters the held set', async ({ key, type }) => {
    const e = await bootEngine();
    await e.send(type, ...MAC_KEYS[key]);
    expect([...e.ShortcutService.pressedKeys]).toEqual([]);
  });

  it('with both hotkeys empty, key events only change the held set', async () => {
    const e = await bootEngine({ push: [], toggle: [] });
    await e.press('Fn');
    await e.press('RightCmd');
    expect([...e.ShortcutService.pressedKeys]).toEqual(['Fn', 'RightCmd']);
    expect(e.summary()).toEqual([]);
  });

  it('elsewhere than macOS, Windows virtual-key codes name the keys', async () => {
    const e = await bootEngine({ platform: 'windows' });
    expect(e.ShortcutService.getShortcuts()).toEqual({ pressTalk: ['LeftCtrl', 'LeftWindows'], toggleTalk: ['RightAlt'] });
    await e.send('down', 162, 'Other');
    await e.send('down', 91, 'Other');
    await e.send('down', 65, 'Other');
    expect([...e.ShortcutService.pressedKeys]).toEqual(['LeftCtrl', 'LeftWindows', 'A']);
    expect(e.summary()).toEqual(['start push-to-talk']);
  });

  it('new keys take effect at once and are saved with the settings', async () => {
    const e = await bootEngine();
    await e.ShortcutService.updatePressTalkKeys(['LeftCtrl']);
    await e.ShortcutService.updateToggleTalkKeys([]);
    await settle();
    expect(writtenJson(e.host, CONFIG_FILE)).toMatchObject({
      shortcuts: { pushTalk: { keys: ['LeftCtrl'], block: true }, toggleTalk: { keys: [], block: true } },
    });
    await e.press('Fn');
    await e.press('RightCmd');
    await e.press('LeftCtrl');
    expect(e.summary()).toEqual(['start push-to-talk']);
  });
});

describe('hotkey engine: start and stop', () => {
  it('without accessibility it does not start listening', async () => {
    const host = useFakeHost();
    await bootSettings();
    const { ShortcutService } = await import('@/services/shortcut-service');
    expect(await ShortcutService.init()).toBe(false);
    expect(host.callsOf('plugin:keyhook|start_listen')).toEqual([]);
  });

  it('a failing start_listen answers false; a failing stop_listen keeps the engine marked as running', async () => {
    const e = await bootEngine();
    e.host.fail('plugin:keyhook|stop_listen', 'boom');
    await e.ShortcutService.stop();
    expect(e.ShortcutService.getInitialized()).toBe(true);
    await e.press('Fn'); // the subscription has ended all the same
    expect(e.summary()).toEqual([]);

    e.host.answer('plugin:keyhook|stop_listen', null);
    await e.ShortcutService.stop();
    expect(e.ShortcutService.getInitialized()).toBe(false);
    e.host.fail('plugin:keyhook|start_listen', 'no tap');
    expect(await e.ShortcutService.init()).toBe(false);
  });
});
