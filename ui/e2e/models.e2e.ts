// The real program downloads a catalogue model from its website (a server of the test's own, which the
// test build names) through the Settings page: progress on the row, the file in place and chosen. A
// connection cut mid-body leaves nothing in the models folder.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Program, testBuilds, testServer, writeJson } from './harness';

const NAME = 'sense-voice-medium.onnx';
const SIZE = 239_233_841;
// The body stops here until the test has seen the progress (the server's own choice of a cut point).
const HOLD_AT = Math.floor(SIZE * 0.4);

type Mode = 'hold' | 'cut';
let mode: Mode = 'cut';
let release: () => void = () => {};
const requests: { url: string; headers: IncomingMessage['headers'] }[] = [];

/** Writes `count` bytes of the body, waiting for the socket to drain. */
async function pump(response: ServerResponse, count: number): Promise<void> {
  const chunk = Buffer.alloc(1 << 20, 7);
  for (let left = count; left > 0; ) {
    const part = left >= chunk.length ? chunk : chunk.subarray(0, left);
    left -= part.length;
    if (!response.write(part)) await new Promise((ok) => response.once('drain', ok));
    if (response.destroyed) return;
  }
}

async function serve(request: IncomingMessage, response: ServerResponse): Promise<void> {
  requests.push({ url: request.url ?? '', headers: request.headers });
  if (request.url !== `/api/downloads/${NAME}?type=model`) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': SIZE });
  await pump(response, HOLD_AT);
  if (mode === 'cut') {
    response.socket?.destroy();
    return;
  }
  await new Promise<void>((ok) => (release = ok));
  await pump(response, SIZE - HOLD_AT);
  response.end();
}

let program: Program;
let server: Awaited<ReturnType<typeof testServer>>;

beforeAll(async () => {
  const builds = testBuilds();
  server = await testServer((request, response) => void serve(request, response), builds.websitePort);
  program = await Program.start({
    binary: builds.program,
    seed: (dirs) => writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true }),
  });
  await program.window('main');
  await program.waitFor('[data-testid="page-home"]', 30_000);
  await (await program.driver.findElements(By.css('[data-testid="nav-entry"]')))[2].click();
  await (await program.waitFor('[data-testid="settings-tab"][data-tab="transcribe"]')).click();
  await program.waitFor(`[data-model="${NAME}"] [data-testid="model-download"]`);
});

afterAll(async () => {
  release();
  await program?.stop();
  await server?.close();
});

const row = `[data-model="${NAME}"]`;
const modelsDir = () => join(program.dirs.appData, 'models');
const configured = () => {
  const file = join(program.dirs.appData, 'dk_config.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).model_filename : undefined;
};

describe('a catalogue model from the website', () => {
  it('a connection cut mid-body shows the failure and leaves no model file, temporary or not', async () => {
    mode = 'cut';
    await (await program.waitFor(`${row} [data-testid="model-download"]`)).click();
    await program.waitForText('[data-sonner-toast][data-type="error"]', /^Model download failed: /, 60_000);
    await program.waitFor(`${row} [data-testid="model-download"]`);
    expect(readdirSync(modelsDir())).toEqual([]);
    expect(configured()).not.toBe(NAME);
    expect(await program.driver.findElement(By.css(row)).getAttribute('data-selected')).toBe('false');
  });

  it('downloads with progress on the row, then the complete file is in place and chosen', async () => {
    mode = 'hold';
    requests.length = 0;
    await (await program.waitFor(`${row} [data-testid="model-download"]`)).click();
    // The server holds the body at 40%: the row must say so before any more arrives.
    await program.waitForText(`${row} [data-testid="model-progress"]`, /(?<!\d)40%$/, 60_000);
    await program.screenshot('models-downloading');
    release();
    await program.waitFor(`${row}[data-selected="true"] [data-testid="model-selected-mark"]`, 120_000);
    expect(statSync(join(modelsDir(), NAME)).size).toBe(SIZE);
    expect(readdirSync(modelsDir())).toEqual([NAME]);
    await program.driver.wait(async () => configured() === NAME, 10_000, 'the choice is saved');
    expect(requests).toHaveLength(1);
    expect(requests[0].headers['user-agent']).toBeTruthy();
    await program.screenshot('models-downloaded');
  });
});
