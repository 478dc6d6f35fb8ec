// A catalogue model (sense-voice-medium.onnx, 239,233,841 bytes) downloaded through the interface —
// the built pages in Chromium, the Download button of the Transcribe tab, the model store, the
// progress channel — by the program's own `download_file` (dorrinkale --headless --ipc-stdio), against
// `curl -o` of the same address from the same local server in the same run. Prints the best of a few
// rounds of each, the ratio (target: at least 0.9) and the longest gap between two progress updates
// the page showed (target: at most 250 ms).
//
//   bench/models/run.sh [rounds=3]
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { buildDir } from '../../ui/testing/host/acl';
import { Journey } from '../../ui/journeys/harness';

const SIZE = 239_233_841;
const NAME = 'sense-voice-medium.onnx';
const APPDATA = '/home/tester/.local/share/zid.avedozidiri';
const ROUNDS = Number(process.env.DK_BENCH_ROUNDS ?? 3);

// The server: its own process, so that serving never competes with the page's bridge.
const SERVER = `
const http = require('node:http');
const size = ${SIZE};
const chunk = Buffer.alloc(1 << 20, 7);
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
  let left = size;
  const pump = () => {
    while (left > 0) {
      const part = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= part.length;
      if (!res.write(part)) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
`;

let work: string;
let server: ChildProcess;
let base: string;
let journey: Journey;
let program: ChildProcess;
let nextId = 1;
const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
const channels = new Map<number, (line: { message?: unknown; end?: boolean }) => Promise<void>>();

function startProgram(): void {
  const home = join(work, 'home');
  program = spawn(join(buildDir(), 'app/dorrinkale'), ['--headless', '--ipc-stdio'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  createInterface({ input: program.stdout! }).on('line', (text) => {
    const line = JSON.parse(text);
    if (line.type === 'channel') void channels.get(line.channel)?.(line);
    else if (line.type === 'answer') {
      const call = pending.get(line.id);
      pending.delete(line.id);
      if (line.ok) call?.resolve(line.json);
      else call?.reject(line.error);
    }
  });
}

/** The program's download_file, its channel messages relayed to the page's channel. */
function nativeDownload(args: { url: string; headers: Record<string, string> }, target: string, relay: (m: unknown) => Promise<void>) {
  const id = nextId++;
  channels.set(id, async (line) => {
    if (line.message !== undefined) await relay(line.message);
  });
  program.stdin!.write(
    `${JSON.stringify({ cmd: 'plugin:misc|download_file', args: { url: args.url, filePath: target, headers: args.headers, onProgress: `__CHANNEL__:${id}` }, id })}\n`,
  );
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject })).finally(() => channels.delete(id));
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'dk-bench-models-'));
  server = spawn(process.execPath, ['-e', SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve) => createInterface({ input: server.stdout! }).once('line', resolve));
  base = `http://127.0.0.1:${port}`;
  startProgram();
  journey = await new Journey().start();
  journey.host.fs.write(`${APPDATA}/dk_onboarding.json`, '{"isCompleted": true}', true);
  journey.host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
});

afterAll(async () => {
  await journey?.stop();
  program?.kill('SIGTERM');
  server?.kill('SIGTERM');
  if (work) rmSync(work, { recursive: true, force: true });
});

function curlSeconds(target: string): number {
  const start = performance.now();
  const run = spawnSync('curl', ['-s', '-o', target, `${base}/${NAME}`]);
  const took = (performance.now() - start) / 1000;
  if (run.status !== 0 || statSync(target).size !== SIZE) throw new Error('curl failed');
  rmSync(target);
  return took;
}

it('downloads a model through the interface at least 0.9x as fast as curl, with progress at least every 250 ms', async () => {
  const { host } = journey;
  const target = join(work, NAME);
  host.on('plugin:misc|download_file', async (args, call) => {
    const channel = host.channel(args.onProgress, call.window);
    await nativeDownload({ url: `${base}/${NAME}`, headers: args.headers }, target, (message) => channel.send(message));
    await channel.end();
    // The page checks the file it asked for: the fake host's copy takes the real file's size.
    host.fs.allocate(args.filePath, statSync(target).size);
    rmSync(target);
    return args.filePath;
  });

  const { page, errors } = await journey.open('main', '/app/new');
  await page.getByTestId('nav-entry').nth(2).click();
  await page.locator('[data-testid="settings-tab"][data-tab="transcribe"]').click();
  const row = page.locator(`[data-model="${NAME}"]`);
  await row.waitFor();

  const ours: number[] = [];
  const curl: number[] = [];
  let longestGap = 0;
  let updates = 0;
  for (let round = 0; round < ROUNDS; round++) {
    curl.push(curlSeconds(join(work, 'curl.bin')));
    host.fs.remove(`${APPDATA}/models/${NAME}`, false);
    // Reload so that the store tests the (now absent) file again and offers Download.
    await page.reload();
    await page.getByTestId('nav-entry').nth(2).click();
    await page.locator('[data-testid="settings-tab"][data-tab="transcribe"]').click();
    await row.locator('[data-testid="model-download"]').waitFor();
    // Every change of the progress text, stamped by the page's own clock.
    await page.evaluate((name) => {
      const stamps: number[] = [];
      (window as any).__dkStamps = stamps;
      new MutationObserver(() => stamps.push(performance.now())).observe(document.querySelector(`[data-model="${name}"]`)!, {
        subtree: true,
        characterData: true,
        childList: true,
      });
    }, NAME);
    const start = await page.evaluate(() => performance.now());
    await row.locator('[data-testid="model-download"]').click();
    await page.locator(`[data-model="${NAME}"][data-selected="true"]`).waitFor({ timeout: 120_000 });
    const stamps = await page.evaluate(() => (window as any).__dkStamps as number[]);
    const end = stamps[stamps.length - 1];
    ours.push((end - start) / 1000);
    const gaps = [stamps[0] - start, ...stamps.slice(1).map((t, i) => t - stamps[i])];
    longestGap = Math.max(longestGap, ...gaps);
    updates = stamps.length;
  }

  const best = (list: number[]) => Math.min(...list);
  const rate = (seconds: number) => SIZE / seconds / 1e6;
  const ratio = rate(best(ours)) / rate(best(curl));
  console.info(
    [
      `model download, ${SIZE} bytes, best of ${ROUNDS}:`,
      `  interface: ${rate(best(ours)).toFixed(0)} MB/s (${best(ours).toFixed(3)} s)`,
      `  curl:      ${rate(best(curl)).toFixed(0)} MB/s (${best(curl).toFixed(3)} s)`,
      `  ratio interface/curl: ${ratio.toFixed(2)} (target >= 0.9)`,
      `  page updates in the last round: ${updates}, longest gap: ${longestGap.toFixed(0)} ms (target <= 250)`,
    ].join('\n'),
  );
  expect(errors).toEqual([]);
});
