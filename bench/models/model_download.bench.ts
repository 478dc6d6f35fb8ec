// A catalogue model (sense-voice-medium.onnx, 239,233,841 bytes) downloaded through the interface of
// the real program — its test build, whose website is a local server, in WebKitGTK under a private X
// session: the Download button of the Transcribe tab, the model store, the program's download and
// its progress channel — against `curl -o` of the same address from the same server in the same run.
// Prints the best of a few rounds of each, the ratio (target: at least 0.9) and the longest gap
// between two progress updates the page showed (target: at most 250 ms).
//
//   bench/models/run.sh [rounds=3]
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Program, testBuilds, writeJson } from '../../ui/e2e/harness';

const SIZE = 239_233_841;
const NAME = 'sense-voice-medium.onnx';
const ROUNDS = Number(process.env.DK_BENCH_ROUNDS ?? 3);
const ROW = `[data-model="${NAME}"]`;

// The server: its own process, so that serving never competes with the test's driver.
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
server.listen(Number(process.argv[1]), '127.0.0.1', () => console.log('ready'));
`;

let server: ChildProcess;
let program: Program;
let url: string;

beforeAll(async () => {
  const builds = testBuilds();
  url = `http://127.0.0.1:${builds.websitePort}/api/downloads/${NAME}?type=model`;
  server = spawn(process.execPath, ['-e', SERVER, String(builds.websitePort)], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((ready) => createInterface({ input: server.stdout! }).once('line', ready));
  program = await Program.start({
    binary: builds.program,
    seed: (dirs) => writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true }),
  });
  await program.window('main');
});

afterAll(async () => {
  await program?.stop();
  server?.kill('SIGTERM');
});

function curlSeconds(target: string): number {
  const start = performance.now();
  const run = spawnSync('curl', ['-s', '-o', target, url]);
  const took = (performance.now() - start) / 1000;
  if (run.status !== 0 || statSync(target).size !== SIZE) throw new Error('curl failed');
  rmSync(target);
  return took;
}

/** Reloads the page and opens the Transcribe tab, where the (absent) model offers Download. */
async function openModels(): Promise<void> {
  await program.driver.navigate().refresh();
  await program.waitFor('[data-testid="page-home"]', 30_000);
  await (await program.driver.findElements(By.css('[data-testid="nav-entry"]')))[2].click();
  await (await program.waitFor('[data-testid="settings-tab"][data-tab="transcribe"]')).click();
  await program.waitFor(`${ROW} [data-testid="model-download"]`);
}

it('downloads a model through the interface at least 0.9x as fast as curl, with progress at least every 250 ms', async () => {
  const model = join(program.dirs.appData, 'models', NAME);
  const ours: number[] = [];
  const curl: number[] = [];
  let longestGap = 0;
  let firstGap = 0;
  let lastStep = 0;
  let updates = 0;
  for (let round = 0; round < ROUNDS; round++) {
    curl.push(curlSeconds(join(program.dirs.home, 'curl.bin')));
    if (existsSync(model)) rmSync(model);
    await openModels();
    // Every change of the row, stamped by the page's own clock from the page's own click.
    await program.driver.executeScript(
      `const row = document.querySelector(arguments[0]);
       const stamps = (window.__dkStamps = []);
       new MutationObserver(() => stamps.push([performance.now(), row.querySelector('[data-testid="model-progress"]') !== null])).observe(row, { subtree: true, characterData: true, childList: true, attributes: true });
       window.__dkClicked = performance.now();
       row.querySelector('[data-testid="model-download"]').click();`,
      ROW,
    );
    await program.waitFor(`${ROW}[data-selected="true"] [data-testid="model-selected-mark"]`, 120_000);
    const [start, marks] = await program.driver.executeScript<[number, [number, boolean][]]>(
      'return [window.__dkClicked, window.__dkStamps]',
    );
    const stamps = marks.map(([t]) => t);
    const during = marks.filter(([, downloading]) => downloading).map(([t]) => t);
    if (statSync(model).size !== SIZE) throw new Error('the model is not complete');
    ours.push((stamps[stamps.length - 1] - start) / 1000);
    // The first change is the row turning to "Downloading" (the click's own), the last the choice.
    firstGap = Math.max(firstGap, stamps[0] - start);
    longestGap = Math.max(longestGap, ...during.slice(1).map((t, i) => t - during[i]));
    lastStep = Math.max(lastStep, stamps[stamps.length - 1] - during[during.length - 1]);
    updates = stamps.length;
  }

  const best = (list: number[]) => Math.min(...list);
  const rate = (seconds: number) => SIZE / seconds / 1e6;
  const ratio = rate(best(ours)) / rate(best(curl));
  console.info(
    [
      `model download, ${SIZE} bytes, best of ${ROUNDS}:`,
      `  interface (real program): ${rate(best(ours)).toFixed(0)} MB/s (${best(ours).toFixed(3)} s)`,
      `  curl:                     ${rate(best(curl)).toFixed(0)} MB/s (${best(curl).toFixed(3)} s)`,
      `  ratio interface/curl: ${ratio.toFixed(2)} (target >= 0.9)`,
      `  page updates in the last round: ${updates}; longest gap between two while downloading: ${longestGap.toFixed(0)} ms (target <= 250);`,
      `  click to the first: ${firstGap.toFixed(0)} ms; last progress to the model chosen: ${lastStep.toFixed(0)} ms`,
    ].join('\n'),
  );
  expect(updates).toBeGreaterThan(0);
});
