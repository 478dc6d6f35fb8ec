// The desktop around a dictation test: speech played into session.sh's private microphone, the
// focused window that reads back typed text and presses keys through XTest (dk_x11_probe), the
// program's top-level windows as the X server sees them, and a private home seeded with the test
// model chosen in the settings.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { closeSync, constants, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { artifactsDir, buildDir, Program, writeJson, type ProgramDirs } from './harness';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

/** Keysyms (hex) of the key hook's default hotkeys. */
export const KEYS = {
  /** XF86WakeUp: the key hook's Fn, the default push-to-talk key. */
  fn: '1008ff2b',
  /** Super_R: the key hook's Right Cmd, the default hands-free key. */
  rightCmd: 'ffec',
} as const;

/** A catalogue model: the settings keep a model only under a catalogue name and at its exact size. */
export const TEST_MODEL = { filename: 'sense-voice-medium.onnx', size: 239_233_841 } as const;

/** 100 ms of 16 kHz 16-bit mono, the microphone's format. */
const CHUNK = 3200;

/**
 * Writes the generated SenseVoice test model under the catalogue name (padded to the catalogue
 * size, sparse), the settings choosing it, and the first-use guide as done, into a private home
 * before the program starts. `settings` adds to or overrides the settings file's members.
 */
export function seedDictation(dirs: ProgramDirs, settings: Record<string, unknown> = {}): void {
  mkdirSync(join(dirs.appData, 'models'), { recursive: true });
  execFileSync('/usr/bin/python3', [
    join(repo, 'tools/sensevoice_test_model/make_test_model.py'),
    '--tokens', process.env.DK_TOKENS_FILE ?? join(repo, 'libs/stt_assets/data/tokens-placeholder.txt'),
    '--out', join(dirs.appData, 'models', TEST_MODEL.filename),
    '--pad-to', String(TEST_MODEL.size),
  ]);
  writeJson(join(dirs.appData, 'dk_config.json'), {
    model_filename: TEST_MODEL.filename,
    language: 'en',
    ui_locale: 'en',
    play_sound_effects: false,
    // A settings file that exists is read as it is: the first start's default hotkeys are not derived.
    shortcuts: { pushTalk: { keys: ['Fn'], block: true }, toggleTalk: { keys: ['RightCmd'], block: true } },
    ...settings,
  });
  writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: Date.now() });
}

/** Speech from espeak-ng as the microphone's raw samples, with `trailingSilence` seconds after it. */
export function speechSamples(text: string, trailingSilence = 0.8): Buffer {
  const work = mkdtempSync(join(tmpdir(), 'dk-e2e-speech-'));
  try {
    execFileSync('espeak-ng', ['-w', join(work, 'speech.wav'), text]);
    execFileSync('sox', [
      join(work, 'speech.wav'), '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', join(work, 'speech.raw'),
      'pad', '0', String(trailingSilence),
    ]);
    return readFileSync(join(work, 'speech.raw'));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * session.sh's private microphone: silence at real time, and speech (at real time too) when asked
 * for. The pipe is written without blocking: while nobody records, the server may stop reading it,
 * and then silence is simply dropped (speech waits for room).
 */
export class Microphone {
  private readonly fd: number;
  private readonly timer: NodeJS.Timeout;
  private pending: Buffer[] = [];
  private spoken: (() => void) | null = null;

  constructor(fifo = Microphone.fifo()) {
    this.fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
    this.timer = setInterval(() => this.tick(), 100);
  }

  static fifo(): string {
    const dir = process.env.DK_E2E_PULSE_DIR;
    if (!dir) throw new Error('no private PulseAudio: run under session.sh --pulse');
    return join(dir, 'mic.fifo');
  }

  private tick(): void {
    const chunk = this.pending[0];
    try {
      writeSync(this.fd, chunk ?? Buffer.alloc(CHUNK));
      if (chunk) this.pending.shift();
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'EAGAIN') throw error;
    }
    if (this.pending.length === 0 && this.spoken) {
      this.spoken();
      this.spoken = null;
    }
  }

  /** Resolves once the whole speech went out. */
  speak(speech: Buffer): Promise<void> {
    for (let i = 0; i < speech.length; i += CHUNK) this.pending.push(speech.subarray(i, i + CHUNK));
    return new Promise((ok) => (this.spoken = ok));
  }

  stop(): void {
    clearInterval(this.timer);
    closeSync(this.fd);
  }
}

/** The text the probe window holds, and when (monotonic ms) its last awaited character arrived. */
export interface ProbeText {
  at: number;
  count: number;
  text: string;
}

/** The focused test window and XTest key presser (dk_x11_probe), one command and answer per line. */
export class Probe {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly lines: Interface;
  private readonly waiting: ((line: string) => void)[] = [];
  private readonly early: string[] = [];
  private errors = '';

  private constructor() {
    this.child = spawn(join(buildDir, 'platform/linux/x11/dk_x11_probe'), [], { stdio: 'pipe' });
    this.child.stderr.on('data', (chunk: Buffer) => (this.errors += chunk.toString('utf8')));
    this.lines = createInterface({ input: this.child.stdout });
    this.lines.on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(line);
      else this.early.push(line);
    });
    this.child.on('exit', () => {
      for (const next of this.waiting.splice(0)) next(`error probe ended: ${this.errors.trim()}`);
    });
  }

  /** Starts the probe; resolves once its window is mapped and focused. */
  static async start(): Promise<Probe> {
    const probe = new Probe();
    const ready = await probe.next();
    if (ready !== 'ready') throw new Error(`dk_x11_probe: ${ready} ${probe.errors}`);
    return probe;
  }

  private next(): Promise<string> {
    const line = this.early.shift();
    if (line !== undefined) return Promise.resolve(line);
    if (this.child.exitCode !== null) return Promise.resolve(`error probe ended: ${this.errors.trim()}`);
    return new Promise((ok) => this.waiting.push(ok));
  }

  private async ask(command: string): Promise<string> {
    this.child.stdin.write(`${command}\n`);
    const answer = await this.next();
    if (answer.startsWith('error')) throw new Error(`dk_x11_probe ${command}: ${answer}`);
    return answer;
  }

  /** Takes the input focus back to the probe window. */
  async focus(): Promise<void> {
    await this.ask('focus');
  }

  /** Presses a key (hex keysym); answers when (monotonic ms) it was sent. */
  async press(keysym: string): Promise<number> {
    return Number((await this.ask(`press ${keysym}`)).split(' ')[1]);
  }

  async release(keysym: string): Promise<number> {
    return Number((await this.ask(`release ${keysym}`)).split(' ')[1]);
  }

  async tap(keysym: string): Promise<void> {
    await this.press(keysym);
    await this.release(keysym);
  }

  /** Waits until `count` characters arrived (or `timeout` passed); answers all the text so far. */
  async text(count = 0, timeout = 0): Promise<ProbeText> {
    const reply = await this.ask(count > 0 ? `wait ${count} ${timeout}` : 'text');
    const [, at, n, ...json] = reply.split(' ');
    return { at: Number(at), count: Number(n), text: JSON.parse(json.join(' ')) as string };
  }

  stop(): void {
    if (this.child.exitCode === null) this.child.stdin.end('quit\n');
    this.lines.close();
  }
}

export interface ScreenWindow {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The program's visible top-level windows, as the X server places them. */
export function programWindows(): ScreenWindow[] {
  let ids: string[];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Dorrinkale$'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool ends with 1 when nothing matches
  }
  return ids.flatMap((id) => {
    let info: string;
    try {
      info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    } catch {
      return []; // gone between the search and the question
    }
    const read = (key: string) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)?.[1]);
    return [{ id, x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), width: read('Width'), height: read('Height') }];
  });
}

/** The indicator: the program's only small window. */
export function indicatorWindow(): ScreenWindow | undefined {
  return programWindows().find((w) => w.width <= 400 && w.height <= 200);
}

/** Waits until `check` holds; `what` names it in the error (a function: read when the time is up). */
export async function until(check: () => boolean, timeout: number, what: string | (() => string)): Promise<void> {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'string' ? what : what()}`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

export interface HistoryItem {
  id: string;
  result: string;
  duration: number;
  saveAudio: boolean;
  fileSize: number;
}

/** The dictation history file of a program's private home (empty before the first write). */
export function readHistory(dirs: ProgramDirs): HistoryItem[] {
  const path = join(dirs.appData, 'dk_recordings.json');
  return existsSync(path) ? (JSON.parse(readFileSync(path, 'utf8')) as HistoryItem[]) : [];
}

/** Waits until the program's hotkeys listen and its speech engine has loaded the test model. */
export async function dictationReady(program: Program): Promise<void> {
  await until(() => program.log().includes('Shortcut service initialized'), 60_000, 'the hotkeys');
  // Reading the catalogue-sized model file takes a while on a busy machine.
  await until(() => program.log().includes('[listener] SenseVoice model loaded'), 150_000, 'the speech engine');
}

/** What a dictation test dictates with: the program, the focused probe window, the microphone and the speech it plays. */
export interface Desk {
  program: Program;
  probe: Probe;
  mic: Microphone;
  speech: Buffer;
  /** Keeps the program's log as `<name>.log` among the artifacts and ends everything. */
  stop(): Promise<void>;
}

/** Starts the microphone, the program seeded with the test model and `settings`, and the probe window, once the program can dictate. */
export async function startDesk(name: string, settings: Record<string, unknown>): Promise<Desk> {
  const speech = speechSamples('hello, this is a dictation test');
  const mic = new Microphone();
  let program: Program | undefined;
  let probe: Probe | undefined;
  const stop = async () => {
    if (program) {
      mkdirSync(artifactsDir, { recursive: true });
      writeFileSync(join(artifactsDir, `${name}.log`), program.log());
    }
    probe?.stop();
    mic.stop();
    await program?.stop();
  };
  try {
    program = await Program.start({ seed: (dirs) => seedDictation(dirs, settings) });
    await program.window('main');
    await dictationReady(program);
    probe = await Probe.start();
    return { program, probe, mic, speech, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** Keeps the indicator as the web view draws it and as it stands on the screen; answers the paths. */
async function keepIndicator(program: Program, name: string, onScreen: ScreenWindow): Promise<string[]> {
  const view = await program.screenshot(`${name}-indicator`);
  const screen = join(artifactsDir, `e2e-${name}-indicator-screen.png`);
  const { x, y, width, height } = onScreen;
  execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, screen]);
  return [view, screen];
}

export interface DictationRun {
  program: Program;
  probe: Probe;
  mic: Microphone;
  speech: Buffer;
  /** Names the indicator's screenshots (build/test-artifacts/e2e-<name>-indicator*.png). */
  name: string;
  /** Presses the keys that start the dictation, and those that end it. */
  start: () => Promise<unknown>;
  stop: () => Promise<unknown>;
  /** The width (px; the test display is at scale 1) the indicator's page gives its window. */
  width?: number;
}

/**
 * One dictation into the probe window: the indicator must appear (at `width`, when given; its
 * screenshots are taken halfway through the speech), and go once the text has been typed. Answers
 * the text typed by this dictation.
 */
export async function dictate({ program, probe, mic, speech, name, start, stop, width }: DictationRun): Promise<string> {
  const before = (await probe.text()).count;
  await probe.focus();
  await start();
  let shown: ScreenWindow | undefined;
  await until(() => (shown = indicatorWindow()) !== undefined, 15_000, 'the indicator');
  await program.window('indicator');
  await program.waitFor('[data-testid="indicator-pill"]');
  if (width !== undefined) {
    // Created at its minimum width, the window takes the page's own width once the page has loaded.
    await until(() => (shown = indicatorWindow() ?? shown)!.width === width, 15_000,
      () => `the indicator ${width} px wide; it is ${shown!.width} px`);
  }
  const spoken = mic.speak(speech);
  // Halfway through the speech the equaliser moves.
  await new Promise((ok) => setTimeout(ok, (speech.length / 32_000) * 500));
  console.log('indicator screenshots:', (await keepIndicator(program, name, shown!)).join(' '));
  await spoken;
  // Switching web views may have raised a program window: the text must go to the probe.
  await probe.focus();
  await stop();
  await probe.text(before + 1, 30_000);
  await until(() => indicatorWindow() === undefined, 15_000, 'the indicator to go');
  // The rest of the text follows the first character.
  await new Promise((ok) => setTimeout(ok, 1_000));
  return [...(await probe.text()).text].slice(before).join('');
}
