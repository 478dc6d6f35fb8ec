// Dictation, the real thing: the program under a private X session with a private PulseAudio whose
// microphone plays generated speech, the generated SenseVoice test model chosen in the settings,
// and a focused window on the same display that reads back what is typed. The hotkeys are pressed
// with XTest; the text must arrive in the window, the indicator must come and go, and the history
// must hold the dictation with its recording.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { closeSync, constants, existsSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, Program, writeJson } from './harness';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const FN = '1008ff2b'; // XF86WakeUp: the key hook's Fn, the default push-to-talk key
const RIGHT_CMD = 'ffec'; // Super_R: the key hook's Right Cmd, the default hands-free key
// A catalogue model: the settings keep a model only under a catalogue name and at its exact size.
const MODEL = 'sense-voice-medium.onnx';
const MODEL_SIZE = 239_233_841;
const CHUNK = 3200; // 100 ms of 16 kHz 16-bit mono

/** The focused test window and XTest key presser (dk_x11_probe), one command and answer per line. */
class Probe {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly lines: Interface;
  private readonly waiting: ((line: string) => void)[] = [];
  private readonly early: string[] = [];

  constructor() {
    this.child = spawn(join(buildDir, 'platform/linux/x11/dk_x11_probe'), [], { stdio: 'pipe' });
    this.lines = createInterface({ input: this.child.stdout });
    this.lines.on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(line);
      else this.early.push(line);
    });
  }

  next(): Promise<string> {
    const line = this.early.shift();
    if (line !== undefined) return Promise.resolve(line);
    return new Promise((ok) => this.waiting.push(ok));
  }

  ask(command: string): Promise<string> {
    this.child.stdin.write(`${command}\n`);
    return this.next();
  }

  /** Waits until `count` characters arrived (or `timeout` passed); answers all the text so far. */
  async text(count: number, timeout = 30_000): Promise<string> {
    const reply = await this.ask(`wait ${count} ${timeout}`);
    return JSON.parse(reply.split(' ').slice(3).join(' ')) as string;
  }

  stop(): void {
    this.child.stdin.end('quit\n');
    this.lines.close();
  }
}

/**
 * The microphone: silence at real time, and speech (at real time too) when asked for. The pipe is
 * written without blocking: while nobody records, the server may stop reading it, and then silence
 * is simply dropped (speech waits for room).
 */
class Microphone {
  private readonly fd: number;
  private readonly timer: NodeJS.Timeout;
  private pending: Buffer[] = [];
  private spoken: (() => void) | null = null;

  constructor(fifo: string) {
    this.fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
    this.timer = setInterval(() => {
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
    }, 100);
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

/** Visible top-level windows of the program, by size. */
function programWindows(): { width: number; height: number }[] {
  let ids: string[] = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Dorrinkale$'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool ends with 1 when nothing matches
  }
  return ids.map((id) => {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    const read = (key: string) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)?.[1]);
    return { width: read('Width'), height: read('Height') };
  });
}
const indicatorShown = () => programWindows().some((w) => w.height < 100 && w.width < 400);

async function until(check: () => boolean, timeout: number, what: string): Promise<void> {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

let program: Program;
let probe: Probe;
let mic: Microphone;
let speech: Buffer;
let work: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'dk-e2e-dictation-'));
  execFileSync('espeak-ng', ['-w', join(work, 'speech.wav'), 'hello, this is a dictation test']);
  execFileSync('sox', [join(work, 'speech.wav'), '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', join(work, 'speech.raw'), 'pad', '0', '0.8']);
  speech = readFileSync(join(work, 'speech.raw'));
  const pulseDir = process.env.DK_E2E_PULSE_DIR;
  if (!pulseDir) throw new Error('no private PulseAudio: run under session.sh --pulse');
  mic = new Microphone(join(pulseDir, 'mic.fifo'));

  program = await Program.start({
    seed: (dirs) => {
      execFileSync('/usr/bin/python3', [
        join(repo, 'tools/sensevoice_test_model/make_test_model.py'),
        '--tokens', process.env.DK_TOKENS_FILE ?? join(repo, 'libs/stt_assets/data/tokens-placeholder.txt'),
        '--out', join(dirs.appData, 'models', MODEL),
        '--pad-to', String(MODEL_SIZE),
      ]);
      writeJson(join(dirs.appData, 'dk_config.json'), { model_filename: MODEL, language: 'en', ui_locale: 'en', show_live_text: false });
    },
  });
  await program.window('main');
  await until(() => program.log().includes('Shortcut service initialized'), 60_000, 'the hotkeys');
  await until(() => program.log().includes('SenseVoice model loaded'), 60_000, 'the speech engine');
  probe = new Probe();
  expect(await probe.next()).toBe('ready');
}, 180_000);

afterAll(async () => {
  probe?.stop();
  mic?.stop();
  await program?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

function history(): { id: string; result: string; duration: number; saveAudio: boolean; fileSize: number }[] {
  const path = join(program.dirs.appData, 'dk_recordings.json');
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : [];
}

/** One dictation: `start` and `stop` press keys; the speech plays in between. */
async function dictate(name: string, start: () => Promise<unknown>, stop: () => Promise<unknown>, typedBefore: number): Promise<string> {
  await probe.ask('focus');
  await start();
  await until(indicatorShown, 15_000, 'the indicator');
  await program.window('indicator');
  await program.waitFor('[data-testid="indicator-pill"]');
  await mic.speak(speech);
  await program.screenshot(`dictation-${name}`);
  await stop();
  const text = await probe.text(typedBefore + 1);
  await until(() => !indicatorShown(), 15_000, 'the indicator to go');
  return text;
}

describe('dictation into the focused window', () => {
  it('push-to-talk: hold Fn, speak, release: the text is typed and kept with its recording', async () => {
    const text = await dictate('push-to-talk', () => probe.ask(`press ${FN}`), () => probe.ask(`release ${FN}`), 0);
    expect(text).toMatch(/hello/i);
    await until(() => history().length === 1, 10_000, 'the history');
    const [item] = history();
    expect(item.result).toMatch(/hello/i);
    expect(item.duration).toBeGreaterThanOrEqual(1000);
    expect(item.saveAudio).toBe(true);
    const wav = join(program.dirs.appData, 'recordings', `${item.id}.wav`);
    expect(existsSync(wav)).toBe(true);
    expect(item.fileSize).toBe(statSync(wav).size);
    expect(program.consoleErrors()).toEqual([]);
  });

  it('hands-free: press Right Cmd, speak, press again: the text is typed and kept', async () => {
    const before = (await probe.text(0, 0)).length;
    const tap = (keysym: string) => probe.ask(`press ${keysym}`).then(() => probe.ask(`release ${keysym}`));
    const text = await dictate('hands-free', () => tap(RIGHT_CMD), () => tap(RIGHT_CMD), before);
    expect(text.slice(before)).toMatch(/hello/i);
    await until(() => history().length === 2, 10_000, 'the history');
    expect(history()[0].result).toMatch(/hello/i);
    expect(program.consoleErrors()).toEqual([]);
  });
});
