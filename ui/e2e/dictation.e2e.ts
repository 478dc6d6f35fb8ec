// Dictation, the real thing: the program under a private X session with a private PulseAudio whose
// microphone plays generated speech, the generated SenseVoice test model chosen in the settings,
// and a focused window on the same display that reads back what is typed. The hotkeys are pressed
// with XTest; the text must arrive in the window, the indicator must come at its own width and go,
// and the history must hold the dictation with its recording.
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictate, KEYS, readHistory, startDesk, until, type Desk, type Microphone, type Probe } from './desktop';
import type { Program } from './harness';

let desk: Desk | undefined;
let program: Program;
let probe: Probe;
let mic: Microphone;
let speech: Buffer;

beforeAll(async () => {
  desk = await startDesk('e2e-dictation', { show_live_text: false });
  ({ program, probe, mic, speech } = desk);
}, 240_000);

afterAll(async () => {
  await desk?.stop();
});

/** Switches the live text on in the main window's settings, as the user does. */
async function showLiveText(): Promise<void> {
  await program.window('main');
  await (await program.waitFor('[data-testid="nav-entry"][data-page="settings"]')).click();
  await (await program.waitFor('[data-testid="settings-tab"][data-tab="record"]')).click();
  const toggle = await program.waitFor('[data-setting="show_live_text"] [data-testid="settings-switch"]');
  await toggle.click();
  await program.driver.wait(async () => (await toggle.getAttribute('data-state')) === 'checked', 5_000, 'live text on');
}

// The indicator is narrow (120 px) with its equaliser, and wide (270 px) with the live text: both
// below the window's minimum of 280 px, which bounds only the user's resizing.
const modes = [
  { mode: 'push-to-talk', how: 'hold Fn, speak, release', width: 120, liveText: false, start: () => probe.press(KEYS.fn), stop: () => probe.release(KEYS.fn) },
  { mode: 'hands-free', how: 'live text on, press Right Cmd, speak, press again', width: 270, liveText: true, start: () => probe.tap(KEYS.rightCmd), stop: () => probe.tap(KEYS.rightCmd) },
];

describe('dictation into the focused window', () => {
  it.each(modes.map((m, index) => ({ ...m, index })))('$mode: $how: the text is typed and kept with its recording', async ({ mode, start, stop, width, liveText, index }) => {
    if (liveText) await showLiveText();
    const text = await dictate({ program, probe, mic, speech, name: `dictation-${mode}`, start, stop, width });
    expect(text).toMatch(/^hello/i);
    await until(() => readHistory(program.dirs).length === index + 1, 10_000, 'the history');
    const [newest] = readHistory(program.dirs);
    expect(newest.result).toBe(text);
    // The speech alone lasts well over a second.
    expect(newest.duration).toBeGreaterThanOrEqual(1_000);
    expect(newest.saveAudio).toBe(true);
    const wav = join(program.dirs.appData, 'recordings', `${newest.id}.wav`);
    expect(existsSync(wav)).toBe(true);
    expect(newest.fileSize).toBe(statSync(wav).size);
    // 16 kHz 16-bit mono: a recording about as long as the dictation's duration, plus its header.
    expect(newest.fileSize).toBeGreaterThanOrEqual(44 + (newest.duration / 1000) * 32_000 * 0.9);
    expect(program.consoleErrors()).toEqual([]);
  });
});
