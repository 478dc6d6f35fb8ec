// File transcription in the real program: one speech file picked through the file dialog (its
// answers queued in DK_DIALOG_ANSWERS) and another dragged onto the window from a drag source of the
// test's own (a real XDND drop), both transcribed by the generated SenseVoice model and exported as
// text and SubRip (two quick clicks on Start run them once; a task list with a broken entry still
// loads and saves), and both play from their results though they lie outside every folder the
// program may open by itself, where a file added before a restart says why it cannot play; then a
// dictation recording from the history plays in the web view and seeks, and so does an hour-long
// one, streamed by the program's media server: it plays on after a seek near its end.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, Program, writeJson } from './harness';

const PY = '/usr/bin/python3';
const ROOT = fileURLToPath(new URL('../..', import.meta.url));
// A catalogue model run by sherpa-onnx: the program's copy is the generated test model padded to the
// catalogue's size, which is all the settings store checks.
const MODEL = 'sense-voice-medium.onnx';
const MODEL_SIZE = 239_233_841;
const GAP_MS = 1000;
const LONG_SECONDS = 59 * 60;

interface Speech {
  path: string;
  /** Where each utterance lies in the file (ms), from the lengths of the generated pieces. */
  spans: { start: number; end: number }[];
}

let work: string;
let answers: string;
let program: Program;
let picked: Speech;
let dropped: Speech;
/** A completed task's file from an earlier run: chosen then, never since. */
let earlier: string;
let longSize: number;

const seconds = (wav: string) => Number(execFileSync('soxi', ['-D', wav], { encoding: 'utf8' }));

/** A second of silence, the first phrase, a second, the second phrase, a second; encoded by ffmpeg. */
function speech(name: string, phrases: [string, string]): Speech {
  const gap = join(work, 'gap.wav');
  if (!existsSync(gap)) execFileSync('sox', ['-D', '-n', '-r', '22050', '-c', '1', '-b', '16', gap, 'trim', '0', String(GAP_MS / 1000)]);
  const parts = phrases.map((phrase, i) => {
    const wav = join(work, `${name}-${i}.wav`);
    execFileSync('espeak-ng', ['-v', 'en', '-w', wav, phrase]);
    return wav;
  });
  const joined = join(work, `${name}-joined.wav`);
  execFileSync('sox', ['-D', gap, parts[0], gap, parts[1], gap, joined]);
  const path = join(work, 'media', name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', joined, path]);
  const [a, b] = parts.map((p) => seconds(p) * 1000);
  return { path, spans: [{ start: GAP_MS, end: GAP_MS + a }, { start: 2 * GAP_MS + a, end: 2 * GAP_MS + a + b }] };
}

function tokensFile(): string {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
  return /^DK_TOKENS_FILE:[A-Z]*=(.+)$/m.exec(cache)?.[1] || join(ROOT, 'libs/stt_assets/data/tokens-placeholder.txt');
}

/** The next file or save dialog the program opens answers this. */
const answer = (value: unknown) => appendFileSync(answers, `${JSON.stringify(value)}\n`);

const click = async (css: string) => (await program.waitFor(css)).click();
const nav = async (index: number) => (await program.driver.findElements(By.css('[data-testid="nav-entry"]')))[index].click();

async function until<T>(what: string, read: () => Promise<T> | T, ok: (value: T) => boolean, timeout = 30_000): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const texts = (css: string) =>
  program.driver.executeScript<string[]>(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, css);

/** Drags the files from a window of our own onto the main window's middle, with the real pointer. */
async function dragOnto(files: string[]): Promise<void> {
  const source: ChildProcess = spawn(PY, [join(ROOT, 'ui/e2e/drag-source.py'), ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: source.stdout! });
  const said: string[] = [];
  lines.on('line', (line) => said.push(line));
  try {
    const ready = await until('the drag source', () => said.find((l) => l.startsWith('ready')), Boolean, 15_000);
    const [x, y] = ready!.split(' ').slice(1).map(Number);
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Dorrinkale$'], { encoding: 'utf8' }).split('\n')[0];
    const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const read = (key: string) => Number(new RegExp(`^${key}=(\\d+)`, 'm').exec(geometry)![1]);
    const [tx, ty] = [read('X') + read('WIDTH') / 2, read('Y') + read('HEIGHT') / 2];
    const xdo = (...args: (string | number)[]) => execFileSync('xdotool', args.map(String));
    xdo('mousemove', x, y);
    xdo('mousedown', 1);
    // Past the drag threshold in small steps, then across to the target: XDND follows the motion.
    for (let i = 1; i <= 20; ++i) {
      xdo('mousemove', Math.round(x + ((tx - x) * i) / 20), Math.round(y + ((ty - y) * i) / 20));
      await new Promise((r) => setTimeout(r, 40));
    }
    await new Promise((r) => setTimeout(r, 300));
    xdo('mouseup', 1);
    // The source must stay until the drop is over: the target may have asked for the data while
    // hovering, and asks again on the drop.
    await until('the drag to end', () => said.includes('ended'), Boolean, 10_000);
    expect(said).toContain('sent');
  } finally {
    source.kill();
  }
}

/** Opens the completed task of this file, and saves its text and its SubRip subtitles. */
async function exportTask(name: string, base: string): Promise<{ text: string; srt: string; shown: string }> {
  await program.driver
    .findElement(By.xpath(`//*[@data-testid="completed-task"][.//*[@data-testid="task-name" and normalize-space()="${name}"]]`))
    .click();
  await program.waitFor('[data-testid="transcription-result"]').catch(async (error) => {
    await program.screenshot('files-no-result');
    throw error;
  });
  const shown = await (await program.waitFor('[data-testid="result-content"]')).getText();
  answer(`${base}.txt`);
  await click('[data-testid="transcription-result"] [data-action="save"]');
  await until(`${base}.txt`, () => existsSync(`${base}.txt`), Boolean);
  await click('[data-testid="transcription-result"] [data-tab="srt"]');
  answer(`${base}.srt`);
  await click('[data-testid="transcription-result"] [data-action="save"]');
  await until(`${base}.srt`, () => existsSync(`${base}.srt`), Boolean);
  await click('[data-testid="transcription-result"] [data-action="close"]');
  await until('the result dialog to close', () => texts('[data-testid="transcription-result"]'), (t) => t.length === 0);
  return { text: readFileSync(`${base}.txt`, 'utf8'), srt: readFileSync(`${base}.srt`, 'utf8'), shown };
}

const msOf = (time: string) => {
  const [, h, m, s, ms] = /^(\d\d):(\d\d):(\d\d),(\d\d\d)$/.exec(time)!.map(Number);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
};

/** The blocks of a SubRip file: index, start and end (ms) and text. */
function blocks(srt: string): { index: number; start: number; end: number; text: string }[] {
  return srt.split('\n\n').map((block) => {
    const [index, times, ...text] = block.split('\n');
    const [start, end] = times.split(' --> ').map(msOf);
    return { index: Number(index), start, end, text: text.join('\n') };
  });
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'dk-e2e-files-'));
  mkdirSync(join(work, 'media'));
  mkdirSync(join(work, 'out'));
  answers = join(work, 'dialog-answers');
  writeFileSync(answers, '');
  picked = speech('interview.mp3', ['hello world', 'good morning']);
  dropped = speech('lecture.wav', ['see you later', 'thank you very much']);
  earlier = join(work, 'media', 'earlier.wav');
  execFileSync('sox', ['-D', '-n', '-r', '16000', '-c', '1', '-b', '16', earlier, 'synth', '2', 'sine', '330']);
  // The program's temporary folder is its own: the test's media lie outside all its folders, as
  // files on another disk do.
  mkdirSync(join(work, 'program-tmp'));
  program = await Program.start({
    // The media server counts what it sends in its debug lines.
    env: { DK_DIALOG_ANSWERS: answers, RUST_LOG: 'info,dorrinkale::media=debug', TMPDIR: join(work, 'program-tmp') },
    seed: ({ appData }) => {
      mkdirSync(join(appData, 'models'), { recursive: true });
      execFileSync(PY, [
        join(ROOT, 'tools/sensevoice_test_model/make_test_model.py'),
        '--tokens', tokensFile(), '--out', join(appData, 'models', MODEL), '--pad-to', String(MODEL_SIZE),
      ]);
      writeJson(join(appData, 'dk_config.json'), { model_filename: MODEL });
      writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
      // A task list with an entry that is no task (the queue still loads and saves) and a task of an
      // earlier run.
      writeJson(join(appData, 'dk_transcriptions.json'), [
        null,
        { id: 'earlier-1', filePath: earlier, fileSize: statSync(earlier).size, status: 'completed', progress: 100, language: 'en',
          outputFormat: 'text', createdAt: Date.parse('2026-11-01T10:00:00Z'), duration: 2000, result: 'hello', aiContent: '',
          segments: [{ start_ms: 0, end_ms: 2000, text: 'hello' }] },
      ]);
      // A dictation kept with its audio: six seconds of a tone.
      mkdirSync(join(appData, 'recordings'));
      execFileSync('sox', ['-D', '-n', '-r', '16000', '-c', '1', '-b', '16', join(appData, 'recordings', 'rec-1.wav'), 'synth', '6', 'sine', '440', 'vol', '0.3']);
      // And a long one: silence, then a tone in its last minute.
      const long = join(appData, 'recordings', 'rec-long.wav');
      execFileSync('sox', ['-D', '-n', '-r', '16000', '-c', '1', '-b', '16', long, 'synth', '60', 'sine', '660', 'vol', '0.3', 'pad', String(LONG_SECONDS), '0']);
      longSize = statSync(long).size;
      writeJson(join(appData, 'dk_recordings.json'), [
        { id: 'rec-1', createdAt: Date.parse('2026-12-01T09:30:00Z'), result: 'first halfsecond half', aiContent: '',
          segments: [{ index: 0, text: 'first half', start_ms: 0, end_ms: 3000 }, { index: 1, text: 'second half', start_ms: 3000, end_ms: 6000 }],
          saveAudio: true, fileSize: 192_044, duration: 6000 },
        { id: 'rec-long', createdAt: Date.parse('2026-11-30T08:00:00Z'), result: 'a long meeting', aiContent: '',
          segments: [], saveAudio: true, fileSize: longSize, duration: (LONG_SECONDS + 60) * 1000 },
      ]);
    },
  });
  await program.window('main');
  await program.waitFor('[data-testid="main-layout"]', 30_000);
}, 120_000);

afterAll(async () => {
  await program?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('file transcription in the program', () => {
  it('transcribes a picked and a dropped file and exports their text and subtitles with the speech timings', async () => {
    await nav(1);
    await program.waitFor('[data-testid="page-file-transcribe"]');

    answer([picked.path]);
    await click('[data-action="add-files"]');
    await until('the picked file in the queue', () => texts('[data-testid="active-task"] [data-testid="task-name"]'), (n) => n.length === 1);
    await dragOnto([dropped.path]);
    const queued = await until('the dropped file in the queue', () => texts('[data-testid="active-task"] [data-testid="task-name"]'), (n) => n.length === 2);
    expect(queued.sort()).toEqual(['interview.mp3', 'lecture.wav']);
    await program.screenshot('files-queue');

    await click('[data-testid="language-select"]');
    await (await program.driver.findElement(By.xpath('//*[@data-testid="select-option"][normalize-space()="English"]'))).click();
    // Two quick clicks on Start, the second before the first has found the model: one batch.
    const unloadsBefore = program.log().split('模型已卸载').length;
    await program.driver.executeScript('const start = document.querySelector(\'[data-action="start-transcribe"]\'); start.click(); start.click();');
    // Beside the earlier run's task.
    await until('both files transcribed', () => texts('[data-testid="completed-count"], [data-testid="task-error"]'), (t) => t.includes('3') || t.length > 1, 120_000);
    expect(await texts('[data-testid="task-error"]')).toEqual([]);
    await until('the model unloaded', async () => program.log().split('模型已卸载').length, (n) => n > unloadsBefore, 30_000);
    await new Promise((ok) => setTimeout(ok, 1000));
    for (const speech of [picked, dropped]) expect(program.log().split(`decoding audio file: ${speech.path}`).length - 1).toBe(1);
    expect(program.log().split('模型已卸载').length - unloadsBefore).toBe(1);
    await until('the task list saved', async () => JSON.parse(readFileSync(join(program.dirs.appData, 'dk_transcriptions.json'), 'utf8')),
      (list) => list.length === 3 && list.every((t: { status: string }) => t.status === 'completed'));

    await click('[data-tab="history"]');
    await until('three completed tasks', () => texts('[data-testid="completed-task"]'), (t) => t.length === 3);
    await program.screenshot('files-completed');
    for (const speech of [picked, dropped]) {
      const name = basename(speech.path);
      const saved = await exportTask(name, join(work, 'out', name.replace(/\.\w+$/, '')));
      // The model says its word once per spoken phrase.
      // The saved text and the text view join the segments alike: a space between spaced words.
      expect(saved.text).toBe('hello hello');
      expect(saved.shown).toBe('hello hello');
      const srt = blocks(saved.srt);
      expect(srt.map((b) => [b.index, b.text])).toEqual([[1, 'hello'], [2, 'hello']]);
      expect(saved.srt.endsWith('\n')).toBe(false);
      // The phrases' own silences (espeak pads them a little) and the model's frame size leave room.
      srt.forEach((block, i) => {
        expect(Math.abs(block.start - speech.spans[i].start), `${name} block ${i + 1} start`).toBeLessThan(400);
        expect(Math.abs(block.end - speech.spans[i].end), `${name} block ${i + 1} end`).toBeLessThan(400);
      });
    }
    expect(program.consoleErrors()).toEqual([]);
  }, 240_000);

  it('plays the picked file from its result and the dropped one from its correction; an earlier run\'s file says why it cannot', async () => {
    const audio = (dialog: string) =>
      program.driver.executeScript<{ time: number; paused: boolean; error: string | null } | null>(
        `const a = document.querySelector(arguments[0] + ' [data-testid="audio-player"]');
         return a && { time: a.currentTime, paused: a.paused, error: a.error && (a.error.code + ' ' + a.error.message) };`,
        dialog,
      );
    const card = (name: string) =>
      program.driver.findElement(By.xpath(`//*[@data-testid="completed-task"][.//*[@data-testid="task-name" and normalize-space()="${name}"]]`));

    await (await card(basename(picked.path))).click();
    await click('[data-testid="transcription-result"] [data-action="play-file"]');
    const heard = await until('the picked file playing', () => audio('[data-testid="transcription-result"]'), (s) => !!s && (s.error !== null || (!s.paused && s.time > 0.2)), 60_000);
    expect(heard!.error).toBeNull();
    await program.screenshot('files-result-playing');
    await click('[data-testid="transcription-result"] [data-action="close"]');

    const dropCard = await card(basename(dropped.path));
    await program.driver.actions().move({ origin: dropCard }).perform();
    await (await dropCard.findElement(By.css('[data-action="correction"]'))).click();
    await click('[data-testid="correction-dialog"] [data-action="play-file"]');
    const played = await until('the dropped file playing', () => audio('[data-testid="correction-dialog"]'), (s) => !!s && (s.error !== null || (!s.paused && s.time > 0.2)), 60_000);
    expect(played!.error).toBeNull();
    await program.screenshot('files-correction-playing');
    await click('[data-testid="correction-dialog"] [data-action="close"]');
    await until('the correction dialog to close', () => texts('[data-testid="correction-dialog"]'), (t) => t.length === 0);

    await (await card('earlier.wav')).click();
    await click('[data-testid="transcription-result"] [data-action="play-file"]');
    const said = await program.waitForText('[data-testid="audio-player-refused"]', /no longer open this file/, 20_000);
    expect(said).toContain('Add the file again to play it');
    await program.screenshot('files-result-refused');
    await click('[data-testid="transcription-result"] [data-action="close"]');
    expect(program.log()).toMatch(/media server: refused .*earlier\.wav/);
    expect(program.consoleErrors()).toEqual([]);
  }, 180_000);

  it('plays a recording from the history and seeks in it', async () => {
    await nav(0);
    await program.waitFor('[data-testid="page-home"]');
    await until('the history', () => texts('[data-testid="history-item"]'), (t) => t.length === 2);
    expect(await texts('[data-item-id="rec-1"] [data-testid="item-text"]')).toEqual(['first half second half']);
    // The pointer over the card first, as a person's: its toolbar shows on hover.
    const card = await program.driver.findElement(By.css('[data-item-id="rec-1"]'));
    await program.driver.actions().move({ origin: card }).perform();
    await (await card.findElement(By.css('[data-action="play"]'))).click();
    const state = () =>
      program.driver.executeScript<{ duration: number; time: number; paused: boolean; ready: number; error: string | null }>(
        `const a = document.querySelector('[data-testid="audio-player"]');
         return a && { duration: a.duration, time: a.currentTime, paused: a.paused, ready: a.readyState,
                       error: a.error && (a.error.code + ' ' + a.error.message) };`,
      );
    const playing = await until('the recording playing', state, (s) => !!s && (s.error !== null || (!s.paused && s.time > 0.2)), 60_000);
    expect(playing.error).toBeNull();
    expect(playing.duration).toBeCloseTo(6, 1);
    const seeked = await program.run<{ time: number; error?: string }>(
      `const done = arguments[arguments.length - 1];
       const a = document.querySelector('[data-testid="audio-player"]');
       a.addEventListener('seeked', () => done({ time: a.currentTime }), { once: true });
       a.addEventListener('error', () => done({ time: -1, error: String(a.error && a.error.message) }), { once: true });
       a.currentTime = 4.5;`,
    );
    expect(seeked.error).toBeUndefined();
    expect(seeked.time).toBeGreaterThanOrEqual(4.4);
    // Watched from inside the page: the recording ends 1.3 s after the moment looked for, less than
    // one look from here may take on a loaded machine. The text follows the sound: once the page has
    // drawn that moment, the segment being heard is the one marked.
    const after = await program.run<{ time: number; paused: boolean; marked: string[] }>(
      `const done = arguments[arguments.length - 1];
       const a = document.querySelector('[data-testid="audio-player"]');
       const marked = () => [...document.querySelectorAll('[data-item-id="rec-1"] [data-active="true"]')].map((e) => e.textContent.trim());
       const look = () => {
         if (a.currentTime <= 4.7 && !a.paused) return;
         a.removeEventListener('timeupdate', look);
         a.removeEventListener('pause', look);
         const time = a.currentTime, paused = a.paused;
         setTimeout(() => done({ time, paused, marked: marked() }), 0);
       };
       a.addEventListener('timeupdate', look);
       a.addEventListener('pause', look);
       look();`,
    );
    expect(after.paused).toBe(false);
    expect(after.time).toBeGreaterThan(4.7);
    expect(after.marked).toEqual(['second half']);
    await program.screenshot('files-home-playing');
    expect(program.consoleErrors()).toEqual([]);
  }, 180_000);

  it('streams a long recording: it plays and seeks near its end, the file sent about once', async () => {
    const card = await program.driver.findElement(By.css('[data-item-id="rec-long"]'));
    await program.driver.actions().move({ origin: card }).perform();
    await (await card.findElement(By.css('[data-action="play"]'))).click();
    const player = '[data-item-id="rec-long"] [data-testid="audio-player"]';
    const state = () =>
      program.driver.executeScript<{ duration: number; time: number; paused: boolean; src: string; error: string | null }>(
        `const a = document.querySelector(arguments[0]);
         return a && { duration: a.duration, time: a.currentTime, paused: a.paused, src: a.currentSrc,
                       error: a.error && (a.error.code + ' ' + a.error.message) };`,
        player,
      );
    const playing = await until('the long recording playing', state, (s) => !!s && (s.error !== null || (!s.paused && s.time > 0.2)), 60_000);
    expect(playing.error).toBeNull();
    expect(playing.src).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//);
    expect(playing.duration).toBeCloseTo(LONG_SECONDS + 60, 0);
    const target = LONG_SECONDS + 50;
    const seeked = await program.run<{ time: number; error?: string }>(
      `const [css, to, done] = arguments;
       const a = document.querySelector(css);
       a.addEventListener('seeked', () => done({ time: a.currentTime }), { once: true });
       a.addEventListener('error', () => done({ time: -1, error: String(a.error && a.error.message) }), { once: true });
       a.currentTime = to;`,
      player,
      target,
    );
    expect(seeked.error).toBeUndefined();
    expect(seeked.time).toBeGreaterThanOrEqual(target - 0.1);
    const after = await until('playback past the seek', state, (s) => !!s && s.time > target + 1, 30_000);
    expect(after.paused).toBe(false);
    await (await card.findElement(By.css('[data-action="play"]'))).click();
    await until('the player gone', () => program.driver.findElements(By.css(player)), (found) => found.length === 0);
    // Every answer the server ends (sent in full or cut off by the player) logs the bytes sent in all.
    const sentInAll = () => Math.max(0, ...[...program.log().matchAll(/media server: .* (\d+) in all/g)].map((m) => Number(m[1])));
    let last = -1;
    const sent = await until('the server to settle', () => new Promise<number>((ok) => setTimeout(() => ok(sentInAll()), 1000)), (n) => {
      const settled = n === last && n > 0;
      last = n;
      return settled;
    });
    console.log(`media server: ${sent} bytes sent for a recording of ${longSize} bytes and one of 192044`);
    // Told the real size, the player's on-disk buffer fetches the rest of the recording in the
    // background, and what it drops when it restarts a request comes again: the file about once or
    // twice (1.3 to 2.5 times were seen on a loaded machine), never over and over.
    expect(sent).toBeLessThan(4 * longSize);
    expect(program.consoleErrors()).toEqual([]);
  }, 240_000);
});
