// The file page against the native transcriber alone, on one generated speech file (bench/files/run.sh makes
// it): the native runs send `transcribe` to the program directly (one before the page run, two
// after; their median is the reference, so neither a cold first run nor a warm last one decides);
// the page run drops the file on the page, starts it and saves the SubRip export, with the page's
// transcriber calls and progress events relayed to the same kind of program. The page's own time
// is taken per step inside the page, from the click reaching it to what it shows; the driver's
// waits before each click are printed apart. Also prints the page's processor time, long frames
// and timer lateness while progress events arrive.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { statSync } from 'node:fs';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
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

/**
 * The page's clock when an element matching `selector` (holding `text`, if given) is in the page.
 * Watched from inside the page: a locator's wait polls from here, at last every half second, and
 * would charge its polling to the page.
 */
function appears(page: Page, selector: string, text = ''): Promise<number> {
  return page.evaluate(
    ([selector, text]) =>
      new Promise<number>((resolve) => {
        const found = () => [...document.querySelectorAll(selector)].some((e) => e.textContent?.includes(text));
        if (found()) return resolve(performance.now());
        const observer = new MutationObserver(() => {
          if (!found()) return;
          observer.disconnect();
          resolve(performance.now());
        });
        observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
      }),
    [selector, text] as const,
  );
}

/**
 * Clicks `target` like a user and resolves with the page's own time in ms from the click reaching
 * it to `selector` being shown; the driver's waits before the click are not the page's.
 */
async function clickUntil(page: Page, target: string, selector: string, text = ''): Promise<number> {
  const shown = appears(page, selector, text);
  await page.locator(target).first().click();
  const at = await shown;
  return at - (await page.evaluate(() => (window as any).__clickedAt as number));
}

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
  const relayedAt = { start: 0, end: 0 };
  host.on('plugin:transcriber|transcribe', async (args) => {
    expect(args.options).toEqual(options);
    relayedAt.start = performance.now();
    try {
      return await program.call('plugin:transcriber|transcribe', { ...args, filePath: SPEECH });
    } finally {
      relayedAt.end = performance.now();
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
    w.__lag = { max: 0, maxAt: 0, total: 0, ticks: 0, long: [] as [number, number, string][] };
    // Long frames name the scripts that made them long.
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries() as any[]) {
        const scripts = (entry.scripts ?? [])
          .filter((s: any) => s.duration >= 10)
          .map((s: any) => `${s.invoker || s.invokerType} ${s.sourceFunctionName || '?'}@${(s.sourceURL || '').split('/').pop()}:${s.sourceCharPosition} ${s.duration.toFixed(0)} ms`);
        w.__lag.long.push([entry.startTime, entry.duration, scripts.join('; ')]);
      }
    }).observe({ type: 'long-animation-frame' });
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      const late = Math.max(0, now - last - 50);
      if (late > w.__lag.max) [w.__lag.max, w.__lag.maxAt] = [late, now];
      w.__lag.total += late;
      w.__lag.ticks++;
      last = now;
    }, 50);
  });

  // The calls the page makes, and its own time per step.
  const calls = new Map<string, number>();
  const invoke = host.invoke.bind(host);
  host.invoke = (window, cmd, args, headers) => {
    calls.set(cmd, (calls.get(cmd) ?? 0) + 1);
    return invoke(window, cmd, args, headers);
  };
  await page.evaluate(() => window.addEventListener('click', () => ((window as any).__clickedAt = performance.now()), true));
  const own: [string, number][] = [];
  // The two clocks, read as close together as a round trip allows.
  const pageT0 = await page.evaluate(() => performance.now());
  const t0 = performance.now();
  const pageTime = (t: number) => t - t0 + pageT0;

  const dropped = host.emitTo('main', 'tauri://drag-drop', { paths: [PAGE_PATH], position: { x: 10, y: 10 } });
  own.push(['add', (await appears(page, '[data-testid="active-task"]')) - pageT0]);
  await dropped;
  await page.getByTestId('language-select').click();
  await page.getByTestId('select-option').filter({ hasText: 'English' }).click();
  const finished = appears(page, '[data-testid="completed-count"], [data-testid="task-error"]');
  // The page's processor and main-thread time while the file is transcribed, as Chromium counts them.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return {
      cpu: value('ProcessTime'),
      task: value('TaskDuration'),
      script: value('ScriptDuration'),
      layout: value('LayoutDuration') + value('RecalcStyleDuration'),
    };
  };
  const busyBefore = await busy();
  await page.locator('[data-action="start-transcribe"]').click();
  const startClicked = await page.evaluate(() => (window as any).__clickedAt as number);
  const completedAt = await finished;
  const busyAfter = await busy();
  const transcribed = performance.now();
  own.push(['start', pageTime(relayedAt.start) - startClicked], ['finish', completedAt - pageTime(relayedAt.end)]);
  expect(await page.getByTestId('task-error').count()).toBe(0);
  own.push(['history', await clickUntil(page, '[data-tab="history"]', '[data-testid="completed-task"]')]);
  own.push(['open', await clickUntil(page, '[data-testid="completed-task"]', '[data-testid="result-content"]')]);
  own.push(['SubRip', await clickUntil(page, '[data-tab="srt"]', '[data-testid="srt-highlight"]')]);
  own.push(['save', await clickUntil(page, '[data-action="save"]', '[data-sonner-toast]', 'File saved')]);
  const seconds = (performance.now() - t0) / 1000;
  const relayedSeconds = (relayedAt.end - relayedAt.start) / 1000;
  host.invoke = invoke;
  const lag = await page.evaluate(() => (window as any).__lag);
  const srt = host.fs.readText(`${HOME}/speech.srt`);

  const runs = [before, await nativeRun('native-2')];
  runs.push(await nativeRun('native-3'));
  const times = runs.map((r) => r.seconds).sort((a, b) => a - b);
  const native = times[1];
  const pageSeconds = own.reduce((sum, [, ms]) => sum + ms, 0) / 1000;
  const blocks = srt.split('\n\n').length;
  const percent = (part: number, whole: number) => `${((part / whole) * 100).toFixed(2)}%`;
  console.log(`bench files: native alone ${runs.map((r) => r.seconds.toFixed(2)).join(' s, ')} s (one run before the page, two after; ${before.events} progress events, ${before.segments} segments); median ${native.toFixed(2)} s`);
  console.log(`bench files: through the page ${seconds.toFixed(2)} s (transcribed after ${((transcribed - t0) / 1000).toFixed(2)} s, ${relayed} events relayed, ${blocks} SubRip blocks saved)`);
  console.log(`bench files: the relayed transcription itself took ${relayedSeconds.toFixed(2)} s (${percent(relayedSeconds - native, native)} over the native median)`);
  console.log(`bench files: the page's own steps ${own.map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`).join(', ')}: ${pageSeconds.toFixed(2)} s`);
  console.log(`bench files: the driver's clicks and waits ${(seconds - relayedSeconds - pageSeconds).toFixed(2)} s`);
  console.log(`bench files: the interface adds ${percent(relayedSeconds + pageSeconds - native, native)} (relayed transcription and the page's own steps against the native median; target under 5%)`);
  console.log(`bench files: with the driver's clicks and waits ${percent(seconds - native, native)}`);
  const during = (key: keyof typeof busyBefore) => `${((busyAfter[key] - busyBefore[key]) * 1000).toFixed(0)} ms`;
  console.log(`bench files: the page while transcribing: processor time ${during('cpu')}, main thread busy ${during('task')} (scripts ${during('script')}, style and layout ${during('layout')})`);
  console.log(`bench files: page calls ${[...calls].map(([cmd, n]) => `${cmd.replace(/^plugin:/, '')} ${n}`).join(', ')}`);
  const longest = [...lag.long].sort((a: number[], b: number[]) => b[1] - a[1]).slice(0, 5);
  const longFrames = longest.map(([start, duration, scripts]: [number, number, string]) => `${(start - pageT0).toFixed(0)}+${duration.toFixed(0)}${scripts ? ` (${scripts})` : ''}`);
  console.log(`bench files: the page's ${lag.long.length} long frames, the longest (ms from the drop + length) ${longFrames.join(', ') || 'none'}`);
  console.log(`bench files: page timers late by at most ${lag.max.toFixed(1)} ms (at ${(lag.maxAt - pageT0).toFixed(0)} ms), on average ${(lag.total / Math.max(1, lag.ticks)).toFixed(2)} ms over ${lag.ticks} ticks`);
  expect(blocks).toBe(before.segments);
  expect(errors).toEqual([]);
});
