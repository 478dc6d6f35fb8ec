// Proofreading's own cost per request in the real program: a provider server on 127.0.0.1 streams
// the same answer to correctText (the page, the http plugin, the client library) and to `curl -N`,
// in the same run. Prints, per provider kind, the time from the server writing the first text piece
// to correctText delivering it, and each whole request against curl's (target: under 20 ms added).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { FakeProvider } from '../testing/provider-server';
import { correctInPage, settingsFor, startWithProvider } from './correction';
import type { Program } from './harness';

const ROUNDS = Number(process.env.DK_BENCH_ROUNDS ?? 20);
// Twenty pieces, 5 ms apart: the server's pace sets both runs' length.
const REPLY = { pieces: Array.from({ length: 20 }, (_, i) => `word${i} `), pieceDelayMs: 5 };

let provider: FakeProvider;
let program: Program;
let stop: (() => Promise<void>) | undefined;

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value: number) => `${value.toFixed(1)} ms`;

beforeAll(async () => {
  ({ provider, program, stop } = await startWithProvider());
});

afterAll(async () => {
  await stop?.();
});

const run = promisify(execFile);

/**
 * curl's own clock for one request of the same kind: time to the first byte and to the end. Never
 * run synchronously: the provider server answers from this same process.
 */
async function curl(url: string, headers: string[], body: unknown): Promise<{ first: number; total: number }> {
  const args = ['-N', '-s', '-o', '/dev/null', '-w', '%{time_starttransfer} %{time_total}', ...headers.flatMap((h) => ['-H', h]), '-d', JSON.stringify(body), url];
  const { stdout } = await run('curl', args, { encoding: 'utf8' });
  const [first, total] = stdout.trim().split(' ').map((s) => Number(s) * 1000);
  return { first, total };
}

it.each([
  { type: 'OpenAI', endpoint: '/v1', path: '/v1/chat/completions', headers: ['authorization: Bearer sk-e2e'] },
  { type: 'Anthropic', endpoint: '/v1', path: '/v1/messages', headers: ['x-api-key: sk-e2e', 'anthropic-version: 2023-06-01'] },
  { type: 'Google', endpoint: '/v1beta', path: '/v1beta/models/m:streamGenerateContent?alt=sse', headers: ['x-goog-api-key: sk-e2e'] },
])('bench $type', async ({ type, endpoint, path, headers }) => {
  const settings = settingsFor(type, { endpoint: provider.base + endpoint });
  // One call to load the service and warm the connection path, then the measured ones.
  await correctInPage(program, settings, 'warm up', 1);
  provider.reset();
  provider.answerAlways(REPLY);
  // One page script a request: a loaded machine must not run into the driver's script time-out.
  const outcomes = [];
  for (let i = 0; i < ROUNDS; i++) outcomes.push(...(await correctInPage(program, settings, 'helo wrld this is a test')));
  expect(outcomes.every((o) => o.ok)).toBe(true);
  const firstPiece = outcomes.map((o, i) => o.firstPieceAt! - provider.firstPieceAt[i]);
  const pageTotal = outcomes.map((o) => o.endedAt - o.startedAt);

  const body = provider.requests[0].body;
  const curlRuns = [];
  for (let i = 0; i < ROUNDS; i++) curlRuns.push(await curl(provider.base + path, ['content-type: application/json', ...headers], body));
  const curlTotal = curlRuns.map((r) => r.total);
  const added = median(pageTotal) - median(curlTotal);
  console.log(
    `bench proofreading ${type}: first piece ${ms(median(firstPiece))} after the server wrote it (max ${ms(Math.max(...firstPiece))}); ` +
      `whole request ${ms(median(pageTotal))} against curl -N ${ms(median(curlTotal))}: ${ms(added)} added per request ` +
      `(target under 20 ms) over ${ROUNDS} requests`,
  );
});
