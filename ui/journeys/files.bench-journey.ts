// The file page against the native transcriber alone, on one generated speech file (bench/files/run.sh makes
// it): the native run sends `transcribe` to the program directly; the page run drops the file on
// the page, starts it and saves the SubRip export, with the page's transcriber calls and progress
// events relayed to the same kind of program. Prints the times and the page's timer lateness.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { statSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { afterAll, expect, it } from 'vitest';
import { Journey } from './harness';

const SPEECH = process.env.DK_BENCH_SPEECH!;
const EXE = process.env.DK_BENCH_EXE!;
// A catalogue name run by sherpa-onnx; the program's copy is the generated test model.
const MODEL = 'sense-voice-medium.onnx';
const MODEL_SIZE = 239_233_841;
const HOME = '/home/tester';
const APPDATA = `${HOME}/.local/share/zid.avedozidiri`;
const PAGE_PATH = `${HOME}/Music/speech.wav`;
const EVENT = 'plugin:transcriber:transcription-event';

/** The program over its stdio protocol: one JSON invoke per line, answers and events back. */
class Program {
  private readonly child: ChildProcessWithoutNullStreams;
  private nextId = 100;
  private readonly pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  onEvent: (event: string, payload: unknown) => void = () => {};

  constructor() {
    this.child = spawn(EXE, ['--headless', '--ipc-stdio'], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if (message.type === 'event') this.onEvent(message.event, message.payload);
      if (message.type !== 'answer') return;
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.ok) waiter?.resolve(message.json);
      else waiter?.reject(message.json);
    });
  }

  call(cmd: string, args: unknown): Promise<any> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ cmd, args, id })}\n`);
    });
  }

  async start(): Promise<this> {
    await this.call('plugin:event|listen', { event: EVENT, target: { kind: 'Any' }, handler: 4 });
    return this;
  }

  stop(): void {
    this.child.stdin.end();
  }
}

const options = { lang: 'en', model_filename: MODEL, client_type: 'sense_voice_sherpa' };
let journey: Journey | undefined;
const programs: Program[] = [];

afterAll(async () => {
  programs.forEach((p) => p.stop());
  await journey?.stop();
});

async function nativeRun(id: string): Promise<{ seconds: number; events: number; segments: number }> {
  const program = await new Program().start();
  programs.push(program);
  let events = 0;
  program.onEvent = (event) => (events += event === EVENT ? 1 : 0);
  const t0 = performance.now();
  const result = await program.call('plugin:transcriber|transcribe', { id, filePath: SPEECH, options });
  const seconds = (performance.now() - t0) / 1000;
  await program.call('plugin:transcriber|unload_model', {});
  return { seconds, events, segments: result.segments.length };
}

it('one speech file: the page against the native transcriber alone', async () => {
  const before = await nativeRun('native-1');

  journey = await new Journey().start();
  const { host } = journey;
  host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ model_filename: MODEL }), true);
  host.fs.allocate(`${APPDATA}/models/${MODEL}`, MODEL_SIZE);
  host.fs.allocate(PAGE_PATH, statSync(SPEECH).size, true);
  host.fs.write(`${APPDATA}/dk_onboarding.json`, JSON.stringify({ isCompleted: true, completedAt: 1 }));
  host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
  host.answer('plugin:listener|load_model', null);
  host.answer('plugin:keyhook|start_listen', null);
  const program = await new Program().start();
  programs.push(program);
  let relayed = 0;
  program.onEvent = (event, payload) => {
    relayed++;
    void host.emit(event, payload);
  };
  // The relayed call's own time tells the page's share from a transcriber slowed by the browser
  // running beside it on a busy machine.
  let relayedSeconds = 0;
  host.on('plugin:transcriber|transcribe', async (args) => {
    expect(args.options).toEqual(options);
    const start = performance.now();
    try {
      return await program.call('plugin:transcriber|transcribe', { ...args, filePath: SPEECH });
    } finally {
      relayedSeconds = (performance.now() - start) / 1000;
    }
  });
  host.on('plugin:transcriber|unload_model', () => program.call('plugin:transcriber|unload_model', {}));
  host.answer('plugin:dialog|save', `${HOME}/speech.srt`);

  const { page, errors } = await journey.open('main', '/app/new');
  await page.getByTestId('nav-entry').nth(1).click();
  await page.getByTestId('active-empty').waitFor();
  // How late the page's own timers run while progress events arrive.
  await page.evaluate(() => {
    const w = window as any;
    w.__lag = { max: 0, total: 0, ticks: 0 };
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      const late = Math.max(0, now - last - 50);
      w.__lag.max = Math.max(w.__lag.max, late);
      w.__lag.total += late;
      w.__lag.ticks++;
      last = now;
    }, 50);
  });

  const t0 = performance.now();
  await host.emitTo('main', 'tauri://drag-drop', { paths: [PAGE_PATH], position: { x: 10, y: 10 } });
  await page.getByTestId('language-select').selectOption('en');
  await page.locator('[data-action="start-transcribe"]').click();
  await page.locator('[data-testid="completed-count"], [data-testid="task-error"]').first().waitFor({ timeout: 3_600_000 });
  expect(await page.getByTestId('task-error').count()).toBe(0);
  const transcribed = performance.now();
  await page.locator('[data-tab="history"]').click();
  await page.getByTestId('completed-task').first().click();
  await page.locator('[data-tab="srt"]').click();
  await page.locator('[data-action="save"]').click();
  await page.getByText('File saved').waitFor();
  const seconds = (performance.now() - t0) / 1000;
  const lag = await page.evaluate(() => (window as any).__lag);
  const srt = host.fs.readText(`${HOME}/speech.srt`);

  const after = await nativeRun('native-2');
  const native = (before.seconds + after.seconds) / 2;
  const blocks = srt.split('\n\n').length;
  console.log(`bench files: native alone ${before.seconds.toFixed(2)} s and ${after.seconds.toFixed(2)} s (${before.events} progress events, ${before.segments} segments)`);
  console.log(`bench files: through the page ${seconds.toFixed(2)} s (transcribed after ${((transcribed - t0) / 1000).toFixed(2)} s, ${relayed} events relayed, ${blocks} SubRip blocks saved)`);
  console.log(`bench files: the interface adds ${((seconds / native - 1) * 100).toFixed(2)}% (target under 5%)`);
  console.log(`bench files: the relayed transcription itself took ${relayedSeconds.toFixed(2)} s; the page around it ${(seconds - relayedSeconds).toFixed(2)} s (${(((seconds - relayedSeconds) / relayedSeconds) * 100).toFixed(2)}% of it)`);
  console.log(`bench files: page timers late by at most ${lag.max.toFixed(1)} ms, on average ${(lag.total / Math.max(1, lag.ticks)).toFixed(2)} ms over ${lag.ticks} ticks`);
  expect(blocks).toBe(before.segments);
  expect(errors).toEqual([]);
});
