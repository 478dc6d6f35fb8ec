// Dictation, the real thing: the program under a private X session with a private PulseAudio whose
// microphone plays generated speech, the generated SenseVoice test model chosen in the settings,
// and a focused window on the same display that reads back what is typed. The hotkeys are pressed
// with XTest; the text must arrive in the window, the indicator must come and go, and the history
// must hold the dictation with its recording.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { indicatorWindow, KEYS, Microphone, Probe, readHistory, seedDictation, speechSamples, until, type ScreenWindow } from './desktop';
import { artifactsDir, Program } from './harness';

let program: Program;
let probe: Probe;
let mic: Microphone;
let speech: Buffer;

beforeAll(async () => {
  speech = speechSamples('hello, this is a dictation test');
  mic = new Microphone();
  program = await Program.start({ seed: (dirs) => seedDictation(dirs) });
  await program.window('main');
  await until(() => program.log().includes('Shortcut service initialized'), 60_000, 'the hotkeys');
  // Reading the catalogue-sized model file takes a while on a busy machine.
  await until(() => program.log().includes('[listener] SenseVoice model loaded'), 150_000, 'the speech engine');
  probe = await Probe.start();
}, 240_000);

afterAll(async () => {
  if (program) {
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, 'e2e-dictation.log'), program.log());
  }
  probe?.stop();
  mic?.stop();
  await program?.stop();
});

/** Keeps the indicator as the web view draws it and as it stands on the screen; answers the paths. */
async function keepIndicator(name: string, onScreen: ScreenWindow): Promise<string[]> {
  const view = await program.screenshot(`dictation-${name}-indicator`);
  const screen = join(artifactsDir, `e2e-dictation-${name}-indicator-screen.png`);
  const { x, y, width, height } = onScreen;
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, screen]);
  return [view, screen];
}

/**
 * One dictation into the probe window: `start` and `stop` press keys, the speech plays between
 * them. Answers the text typed by this dictation.
 */
async function dictate(name: string, start: () => Promise<unknown>, stop: () => Promise<unknown>): Promise<string> {
  const before = (await probe.text()).count;
  await probe.focus();
  await start();
  let shown: ScreenWindow | undefined;
  await until(() => (shown = indicatorWindow()) !== undefined, 15_000, 'the indicator');
  await program.window('indicator');
  await program.waitFor('[data-testid="indicator-pill"]');
  const spoken = mic.speak(speech);
  // Halfway through the speech the equaliser moves.
  await new Promise((ok) => setTimeout(ok, (speech.length / 32_000) * 500));
  console.log('indicator screenshots:', (await keepIndicator(name, shown!)).join(' '));
  await spoken;
  // Switching web views may have raised a program window: the text must go to the probe.
  await probe.focus();
  await stop();
  const typed = await probe.text(before + 1, 30_000);
  await until(() => indicatorWindow() === undefined, 15_000, 'the indicator to go');
  // The rest of the text follows the first character.
  await new Promise((ok) => setTimeout(ok, 1_000));
  return [...(await probe.text()).text].slice(before).join('');
}

describe('dictation into the focused window', () => {
  it('push-to-talk: hold Fn, speak, release: the text is typed and kept with its recording', async () => {
    const text = await dictate('push-to-talk', () => probe.press(KEYS.fn), () => probe.release(KEYS.fn));
    expect(text).toMatch(/^hello/i);
    await until(() => readHistory(program.dirs).length === 1, 10_000, 'the history');
    const [item] = readHistory(program.dirs);
    expect(item.result).toBe(text);
    // The speech alone lasts well over a second.
    expect(item.duration).toBeGreaterThanOrEqual(1_000);
    expect(item.saveAudio).toBe(true);
    const wav = join(program.dirs.appData, 'recordings', `${item.id}.wav`);
    expect(existsSync(wav)).toBe(true);
    expect(item.fileSize).toBe(statSync(wav).size);
    // 16 kHz 16-bit mono: a recording at least as long as the dictation's duration, plus its header.
    expect(item.fileSize).toBeGreaterThanOrEqual(44 + (item.duration / 1000) * 32_000 * 0.9);
    expect(program.consoleErrors()).toEqual([]);
  });

  it('hands-free: press Right Cmd, speak, press again: the text is typed and kept', async () => {
    const text = await dictate('hands-free', () => probe.tap(KEYS.rightCmd), () => probe.tap(KEYS.rightCmd));
    expect(text).toMatch(/^hello/i);
    await until(() => readHistory(program.dirs).length === 2, 10_000, 'the history');
    const [newest] = readHistory(program.dirs);
    expect(newest.result).toBe(text);
    expect(newest.duration).toBeGreaterThanOrEqual(1_000);
    expect(existsSync(join(program.dirs.appData, 'recordings', `${newest.id}.wav`))).toBe(true);
    expect(program.consoleErrors()).toEqual([]);
  });
});
