// The correction dialog opened from a Home card in Chromium with the fake host, proofreading through
// the web-request plugin against a provider server of the test's own on 127.0.0.1.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { defaultAiCorrection } from '../src/services/ai/provider-catalog';
import { FakeProvider } from '../testing/provider-server';
import { Journey } from './harness';

const APPDATA = '/home/tester/.local/share/zid.avedozidiri';
const MODEL = 'sensevoice-small.onnx';

const RECORDINGS = `${APPDATA}/dk_recordings.json`;

let journey: Journey;
const provider = new FakeProvider();

beforeAll(async () => {
  await provider.start();
  journey = await new Journey().start();
  const { host } = journey;
  // Ollama needs no key, so nothing depends on the credential store.
  const aiCorrection = defaultAiCorrection();
  aiCorrection.provider = 'Ollama';
  Object.assign(aiCorrection.providers.find((p) => p.provider === 'Ollama')!, { endpoint: `${provider.base}/v1`, model: 'qwen3:4b' });
  host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ model_filename: MODEL, aiCorrection }), true);
  host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
  host.fs.write(`${APPDATA}/dk_onboarding.json`, JSON.stringify({ isCompleted: true, completedAt: 1 }));
  const at = Date.parse('2026-12-01T09:30:00Z');
  host.fs.write(
    `${APPDATA}/dk_recordings.json`,
    JSON.stringify([
      {
        id: 'r1', createdAt: at, result: 'so um the meeting is moved to thursday at ten', aiContent: 'The meeting is moved to Thursday at ten.',
        segments: [
          { index: 0, text: 'so um the meeting is moved ', start_ms: 0, end_ms: 1400 },
          { index: 1, text: 'to thursday at ten', start_ms: 1400, end_ms: 2600 },
        ],
        saveAudio: true, fileSize: 44, duration: 2600,
      },
    ]),
  );
  host.fs.write(`${APPDATA}/recordings/r1.wav`, 'RIFF', true);
  host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
  host.answer('plugin:listener|load_model', null);
  host.answer('plugin:keyhook|start_listen', null);
});

afterAll(async () => {
  await journey?.stop();
  await provider.stop();
});

it('re-corrects a Home card in the dialog, streaming, and stores it; a failure is a toast that keeps the pieces', async () => {
  const { host } = journey;
  const { page, errors } = await journey.open('main', '/app/new');
  const card = page.getByTestId('history-item').first();
  await card.waitFor();
  await card.hover();
  await card.locator('[data-action="correction"]').click();
  const dialog = page.getByTestId('correction-dialog');
  const button = dialog.locator('[data-action="correct"]');
  const shown = () => dialog.getByTestId('correction-result').innerText();
  await dialog.waitFor();
  expect(await dialog.getByTestId('original-content').innerText()).toBe('so um the meeting is moved to thursday at ten');
  expect(await shown()).toBe('The meeting is moved to Thursday at ten.');
  expect(await button.innerText()).toBe('Re-correct');
  await dialog.locator('[data-action="play-file"]').waitFor();
  await journey.screenshot(page, 'correction-dialog');

  provider.script({ pieces: ['The meeting ', 'has moved ', 'to Thursday, ', '10 a.m.'], pieceDelayMs: 400 });
  await button.click();
  await expect.poll(shown).toMatch(/^The meeting has moved\s*$/);
  expect(await button.innerText()).toMatch(/^Correcting\.\.\. \d+%$/);
  expect(await dialog.locator('[data-action="close"]').isDisabled()).toBe(true);
  await journey.screenshot(page, 'correction-streaming');
  await expect.poll(() => button.innerText(), { timeout: 10_000 }).toBe('Re-correct');
  expect(await shown()).toBe('The meeting has moved to Thursday, 10 a.m.');
  expect(provider.requests).toHaveLength(1);
  expect(provider.requests[0].headers.authorization).toBe('Bearer ollama');
  expect(JSON.stringify(provider.requests[0].body)).toContain('so um the meeting is moved to thursday at ten');
  await expect.poll(() => JSON.parse(host.fs.readText(RECORDINGS))[0].aiContent).toBe('The meeting has moved to Thursday, 10 a.m.');

  provider.script({ pieces: ['The meeting '], streamError: 'model overloaded' });
  await button.click();
  await page.getByText('AI correction failed: model overloaded').waitFor();
  await journey.screenshot(page, 'correction-failed');
  await expect.poll(() => button.innerText()).toBe('Re-correct');
  expect(await shown()).toBe('The meeting ');
  await dialog.locator('[data-action="close"]').click();
  await expect.poll(() => dialog.count()).toBe(0);
  expect(await card.getByTestId('item-text').innerText()).toBe('The meeting has moved to Thursday, 10 a.m.');
  expect(JSON.parse(host.fs.readText(RECORDINGS))[0].aiContent).toBe('The meeting has moved to Thursday, 10 a.m.');
  expect(errors).toEqual([]);
});
